#pragma once
// Prepares an HTML file for the strict content policy: external scripts and style elements get the
// nonce placeholders, and the texts of the inline scripts are collected for hashing.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::assets {

struct PreparedPage {
  std::string text;                         // the HTML as it is stored and served
  std::vector<std::string> inline_scripts;  // exact text between the tags, in document order
};

// Fails, naming the line, on markup that the policy would block at run time (event-handler and
// style attributes) and on a nonce already written by hand.
Result<PreparedPage> prepare_page(std::string_view html);

}  // namespace kivora::assets
