#pragma once
// What the window does with a navigation that would leave the application's pages: web
// addresses open in the user's default browser, anything else is refused, and the window itself
// only shows the application's own pages.

#include <string_view>

namespace kivora::shell::webview2 {

enum class Leaving {
  stay,             // the navigation goes on in the window
  open_in_browser,  // it is stopped, and the address handed to the default browser
  refuse,           // it is stopped
};

// A new window asked for (a target=_blank link, window.open): there is none; web addresses of
// other origins go to the browser.
Leaving for_new_window(std::string_view uri);

// A navigation of the window itself: the application's pages stay; a link that the user followed
// to another web address goes to the browser, to another scheme nowhere; navigations the page
// makes by itself are left to the content policy.
Leaving for_navigation(std::string_view uri, bool user_initiated);

}  // namespace kivora::shell::webview2
