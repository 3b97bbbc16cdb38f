/*
 * Answers one request path from the table: resolve picks the asset, the content type comes from
 * its key and raw bytes, and only an HTML answer is rewritten with fresh nonces and given a
 * completed policy, so other answers keep content_policy empty.
 */
#include "assets/serve.h"

#include "assets/content_type.h"
#include "assets/resolve.h"

namespace kivora::assets {

Result<Response> serve(const Table& table, std::string_view path, const Policy& policy,
                       const NonceSource& next_nonce) {
  std::optional<ResolvedAsset> asset = resolve(table, path);
  if (!asset) return fail("the asset table has no readable /index.html");

  Response response{.key = std::move(asset->key), .body = std::move(asset->bytes)};
  response.content_type = content_type(response.key, response.body);
  if (response.key.ends_with(".html")) {
    const std::vector<std::string_view> hashes = table.script_hashes(response.key);
    CompletedPage page = KIVORA_TRY(complete_policy(response.body, policy, hashes, next_nonce));
    response.body = std::move(page.text);
    response.content_policy = std::move(page.policy);
  }
  return response;
}

}  // namespace kivora::assets
