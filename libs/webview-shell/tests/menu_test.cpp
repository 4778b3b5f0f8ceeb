// The standard menu bar as data: which menus it holds, and that none of them is empty.
#include <gtest/gtest.h>

#include "internals.hpp"
#include "menu_node.hpp"
#include "webview_shell/menu.hpp"

namespace webview_shell {
namespace {

TEST(StandardMenuBar, HoldsOnlyMenusWithItems) {
  auto bar = Menu::standard();
  ASSERT_TRUE(bar) << bar.error();
  std::vector<std::string> titles;
  for (const auto& entry : bar->entries()) {
    const auto* submenu = std::get_if<Submenu>(&entry);
    ASSERT_NE(submenu, nullptr) << "the standard bar holds submenus only";
    titles.push_back(submenu->title());
    // An empty menu would open as a blank box.
    EXPECT_FALSE(detail::Internals::node(*submenu)->children.empty()) << submenu->title();
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window"}));
}

}  // namespace
}  // namespace webview_shell
