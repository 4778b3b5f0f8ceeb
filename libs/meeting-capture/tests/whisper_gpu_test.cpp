// The GPU path through whisper.cpp's Vulkan backend. Test machines have no GPU: CTest runs the
// GpuPath cases with GGML_VK_VISIBLE_DEVICES=0, which makes ggml offer Mesa's software Vulkan
// device (lavapipe) that it otherwise skips, and the SoftwareVulkan case without it.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "sound/speech_test_threads.hpp"
#include "sound/wav.hpp"
#include "sound/words.hpp"
#include "whisper_compute.hpp"
#include "whisper_provider.hpp"

namespace meeting_capture {
namespace {

namespace fs = std::filesystem;

// Types of the Vulkan devices the loader offers, straight from the loader.
std::vector<VkPhysicalDeviceType> vulkan_device_types() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return {};
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  std::vector<VkPhysicalDeviceType> types;
  for (auto* device : devices) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    types.push_back(properties.deviceType);
  }
  vkDestroyInstance(instance, nullptr);
  return types;
}

TEST(SoftwareVulkan, IsNeverChosenOnItsOwn) {
  ASSERT_EQ(std::getenv("GGML_VK_VISIBLE_DEVICES"), nullptr) << "run this case without GGML_VK_VISIBLE_DEVICES";
  const auto types = vulkan_device_types();
  if (types.empty()) GTEST_SKIP() << "no Vulkan device at all (install mesa-vulkan-drivers)";
  bool only_software = true;
  for (auto type : types) only_software = only_software && type == VK_PHYSICAL_DEVICE_TYPE_CPU;
  if (!only_software) GTEST_SKIP() << "this machine has a real GPU";
  EXPECT_FALSE(whisper_gpu_available());
}

std::vector<float> jfk_opening() {
  auto wav = test::read_wav(fs::path(QUILLORA_JFK_WAV));
  EXPECT_TRUE(wav.has_value()) << wav.error();
  if (!wav) return {};
  auto samples = test::to_mono(*wav);
  samples.resize(3 * 16000);  // "And so my fellow Americans", up to the first pause
  return samples;
}

std::string transcribe_with(const fs::path& model_path, const std::optional<WhisperCompute>& compute,
                            const std::vector<float>& samples) {
  auto model = compute ? WhisperModel::load(model_path, *compute) : WhisperModel::load(model_path);
  if (!model) {
    ADD_FAILURE() << model.error().text();
    return {};
  }
  if (!compute) {
    EXPECT_EQ(model->compute(), default_compute());
  }
  auto provider = model->create_provider(test::kSpeechTestThreads);
  EXPECT_TRUE(provider.has_value()) << provider.error().text();
  if (!provider) return {};
  auto text = provider->transcribe(samples, "en");
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

TEST(GpuPath, GivesTheSameWordsAsTheCpuPath) {
  ASSERT_NE(std::getenv("GGML_VK_VISIBLE_DEVICES"), nullptr) << "run this case with GGML_VK_VISIBLE_DEVICES=0";
  const fs::path model_path = QUILLORA_BASE_TEST_MODEL;
  if (model_path.empty() || !fs::exists(model_path)) GTEST_SKIP() << "the real base speech model is unavailable";
  ASSERT_TRUE(whisper_gpu_available()) << "no Vulkan device: install mesa-vulkan-drivers";

  const auto samples = jfk_opening();
  // The product's own load takes the GPU it finds; the same parameters without GPU use run on the CPU.
  WhisperCompute cpu_only = default_compute();
  cpu_only.use_gpu = false;
  const std::string gpu = transcribe_with(model_path, std::nullopt, samples);
  const std::string cpu = transcribe_with(model_path, cpu_only, samples);
  std::cout << "GPU: \"" << gpu << "\"\nCPU: \"" << cpu << "\"\n";
  EXPECT_EQ(test::words(gpu), test::words(cpu));
  EXPECT_EQ(test::words(gpu), test::words("And so my fellow Americans"));
}

}  // namespace
}  // namespace meeting_capture
