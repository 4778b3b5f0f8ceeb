# Applied to the fetched whisper.cpp tree before a Vulkan build (run with cmake -P, SOURCE_DIR= the
# tree). ggml's instance set-up chains vk::LayerSettingsCreateInfoEXT, a validation-layer setting
# that Debian 12's Vulkan-Hpp 1.3.239 does not declare, so the backend does not compile there. The
# chain only matters with ggml's own validation build (GGML_VULKAN_VALIDATE, never used here): the
# instance is created without it.
include(${CMAKE_CURRENT_LIST_DIR}/patch_text.cmake)
patch_text("${SOURCE_DIR}/ggml/src/ggml-vulkan/ggml-vulkan.cpp" "Vulkan instance set-up" [=[    VkBool32 enable_best_practice = layer_settings;
    std::vector<vk::LayerSettingEXT> settings = {
        {
            "VK_LAYER_KHRONOS_validation",
            "validate_best_practices",
            vk::LayerSettingTypeEXT::eBool32,
            1,
            &enable_best_practice
        },
    };
    vk::LayerSettingsCreateInfoEXT layer_setting_info(settings);
    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, layers, extensions, &layer_setting_info);
]=] [=[    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, layers, extensions);
]=])
