#pragma once
// Which navigations the window follows. It only ever shows the application's own pages; a web
// address that the user opens from it goes to the user's default browser; anything else is
// refused. Each shell tells how a navigation started, as far as its web view says, and does what
// `leaving` answers.

#include <optional>
#include <string>
#include <string_view>

namespace kivora::shell {

enum class Started {
  by_user,     // the user followed a link, or sent a form, in the window
  by_page,     // the page by itself: a location set by script, a form it sends, a redirect
  new_window,  // a link with a target, window.open: the shell opens no second window
};

enum class Leaving {
  stay,             // the navigation goes on in the window
  open_in_browser,  // it is stopped, and the address handed to the default browser
  refuse,           // it is stopped
};

// What becomes of a navigation to `uri`, started `how`, in a window whose pages are those of
// `origin` ("scheme://host").
Leaving leaving(std::string_view uri, Started how, std::string_view origin);

// The path of `uri` when it is an address of `origin`, still percent-encoded and without query
// or fragment ("/" for the bare origin); nullopt for any other origin. The web views hand over
// normalised addresses (scheme and host in lower case, no default port): anything after the
// origin but a path, query or fragment (a port, more host name, user information) is another
// origin.
std::optional<std::string> origin_path(std::string_view uri, std::string_view origin);

// True for "http://host…" and "https://host…" (scheme in any letter case, a non-empty host).
bool is_web_address(std::string_view uri);

}  // namespace kivora::shell
