/*
 * Runs every request of an S3 client for one bucket through libcurl. Each public method fills a
 * Call with method, path, query, headers, an optional body and an optional sink, then hands it to
 * perform. perform signs the request, builds the URL and borrows a curl handle from the idle_ pool
 * under mutex_. It runs the transfer through the on_read, on_header and on_write callbacks, which
 * share one Transfer on its stack. It returns an Answer, or an Error whose code and message come
 * from the store's XML body. Replies are read with a small tag scanner and entity decoder, and
 * paginated listings loop on the markers each page returns.
 */
#include "backend/s3/client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "backend/auth/tokens.h"

namespace kivora::backend::s3 {
namespace {

// curl_global_init must run before any handle exists; call_once lets several Clients be built at
// once on different threads and still runs it a single time.
void initialise_once() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Replaces only the five predefined XML entities. Any other '&' is copied as a plain character, so
// "&#38;" stays as written. For "a&amp;b", i=1 matches "&amp;", '&' is pushed, and i moves to the
// last ';' so the loop's ++i lands on 'b'.
std::string decode_entities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    static constexpr std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out.push_back(c);
        // Minus one because the for loop's own ++i supplies the last step past the entity.
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back('&');
  }
  return out;
}

// The contents of every <tag>...</tag> in `xml`, in order. S3's answers are flat enough that
// this is all the reading they need.
std::vector<std::string_view> elements(std::string_view xml, std::string_view tag) {
  // Nested tags of the same name and self-closing "<tag/>" are not recognised, and an unclosed
  // open tag ends the scan. The views point into `xml`, so they live only as long as that buffer
  // does, which in the callers is the Answer's body.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const std::size_t start = at + open.size();
    const std::size_t end = xml.find(close, start);
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(start, end - start));
    // The search resumes after the close tag, so siblings come back in document order:
    // "<Part>a</Part><Part>b</Part>" gives "a" then "b".
    at = end + close.size();
  }
  return out;
}

// Takes only the first match, decoded. An absent tag gives "", which callers read as missing: no
// UploadId, no further page, or no error code.
std::string element(std::string_view xml, std::string_view tag) {
  const auto found = elements(xml, tag);
  return found.empty() ? std::string() : decode_entities(found.front());
}

// from_chars leaves value at 0 when the text does not start with a digit, and it stops at the
// first non-digit.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "2026-12-14T10:02:48.532Z"
std::chrono::system_clock::time_point parse_time(const std::string& text) {
  // strptime stops after the seconds, so ".532Z" is ignored and times keep whole seconds. timegm
  // reads the fields as UTC. Text that does not parse gives the default time_point, the clock's
  // epoch.
  std::tm utc{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc) == nullptr) return {};
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

std::string hex_sha256(std::string_view bytes) {
  return sha256_hex(bytes);
}

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes, e.g. a 16-byte MD5 gives 4 * 6 = 24. The
  // result is then cut to the count EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string Error::text() const {
  // Status 0 means no HTTP answer arrived. Otherwise status 403, code "AccessDenied" and message
  // "x" give "the object store answered 403 AccessDenied: x".
  if (status == 0) return "the object store did not answer" + (message.empty() ? "" : ": " + message);
  return "the object store answered " + std::to_string(status) + (code.empty() ? "" : " " + code) +
         (message.empty() ? "" : ": " + message);
}

Result<Location> parse_location(std::string_view url) {
  Location location;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("the object store address needs http:// or https://");
  location.scheme = std::string(url.substr(0, scheme_end));
  if (location.scheme != "http" && location.scheme != "https") {
    return fail("the object store address needs http:// or https://");
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t slash = rest.find('/');
  location.host = std::string(rest.substr(0, slash));
  // With no slash after the host, the bucket is empty and is rejected by the check below.
  std::string_view bucket = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  while (!bucket.empty() && bucket.back() == '/') bucket.remove_suffix(1);
  location.bucket = std::string(bucket);
  if (location.host.empty()) return fail("the object store address has no host");
  // Bucket names: 3 to 63 lower-case letters, digits, dots and hyphens.
  const bool valid_bucket =
      location.bucket.size() >= 3 && location.bucket.size() <= 63 &&
      std::all_of(location.bucket.begin(), location.bucket.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
      });
  if (!valid_bucket) {
    return fail("the object store address must end with the bucket: http://host:port/bucket");
  }
  return location;
}

// One request to be signed and sent. A set body, even an empty one, is hashed for the signature,
// while an unset body uses kEmptyPayloadHash. `sink` is borrowed and must outlive perform.
struct Client::Call {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string_view> body;
  // Bytes of a successful answer go here instead of into Answer::body.
  const std::function<bool(std::string_view)>* sink = nullptr;
};

// Status plus the body, which stays empty when a sink took the bytes, and the ETag and
// Content-Length headers of the last response.
struct Client::Answer {
  long status = 0;
  std::string body;
  std::string etag;
  std::uint64_t content_length = 0;
};

Client::Client(Location location, Credentials credentials)
    : location_(std::move(location)), credentials_(std::move(credentials)) {
  initialise_once();
}

// idle_ only ever receives handles whose transfer succeeded; handles that failed were already
// cleaned up in perform.
Client::~Client() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Reuses the most recently returned handle so that its open connection can serve the next request.
// The lock is released before curl_easy_init, which can return null.
void* Client::take_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void Client::give_back(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

// Path-style addressing: the bucket is the first path segment, not part of the host name.
std::string Client::object_path(const std::string& key) const {
  return "/" + location_.bucket + "/" + uri_encode(key, true);
}

namespace {

// State for one perform, shared through the user pointer by the three callbacks and read by
// perform afterwards.
struct Transfer {
  std::string_view upload;
  std::size_t sent = 0;
  long status = 0;
  bool status_known = false;
  CURL* curl = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::string body;
  std::string etag;
  std::uint64_t content_length = 0;
  bool sink_refused = false;
};

// Copies as much of the unsent body as fits in curl's buffer. Returning 0 tells curl the upload is
// complete: a 40000-byte body with a 16384-byte buffer goes out as 16384, 16384, 7232, then 0.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = std::min(size * count, transfer->upload.size() - transfer->sent);
  std::copy_n(transfer->upload.data() + transfer->sent, n, buffer);
  transfer->sent += n;
  return n;
}

// Each status line begins a new response, for instance after a redirect or an interim answer, so
// the ETag and length seen before it are dropped. Header names are lowercased so the matching
// ignores case. Returning the full length keeps the transfer going; any other count would abort
// it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->etag.clear();
    transfer->content_length = 0;
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  if (name == "etag") transfer->etag = std::string(value);
  if (name == "content-length") transfer->content_length = number(value);
  return line.size();
}

// The status is fetched on the first body chunk, by which point the headers have all arrived. A
// 2xx body goes to the sink when there is one. Other bodies are buffered up to 64 << 20 =
// 67,108,864 bytes, and past that limit returning 0 makes curl fail the transfer with a write
// error.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->status_known) {
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
    transfer->status_known = true;
  }
  const std::string_view bytes(data, size * count);
  // Error bodies are kept to be read; wanted bytes go to the sink.
  if (transfer->sink != nullptr && transfer->status >= 200 && transfer->status < 300) {
    if (!(*transfer->sink)(bytes)) {
      transfer->sink_refused = true;
      // Taking fewer bytes than offered aborts the transfer; sink_refused lets perform report the
      // stop in its own words.
      return 0;
    }
    return bytes.size();
  }
  if (transfer->body.size() + bytes.size() > (64u << 20)) return 0;
  transfer->body.append(bytes);
  return bytes.size();
}

}  // namespace

Result<Client::Answer, Error> Client::perform(Call& call) {
  // The payload hash is part of the SigV4 signature, so the bytes sent must be exactly the bytes
  // hashed here.
  const std::string payload_hash =
      call.body ? hex_sha256(*call.body) : std::string(kEmptyPayloadHash);
  SignedRequest request{call.method, location_.host, call.path, call.query, call.headers,
                        payload_hash};
  const auto signed_headers =
      sign_headers(request, credentials_, amz_date(std::chrono::system_clock::now()));

  std::string url = location_.scheme + "://" + location_.host + call.path;
  std::string query;
  // Parameters keep the order of call.query. "uploads" and "lifecycle" with empty values are
  // written bare, as "?uploads". Other empty values keep the "=", as in "prefix=".
  for (const auto& [name, value] : call.query) {
    query += (query.empty() ? "" : "&") + uri_encode(name, false) +
             (value.empty() && (name == "uploads" || name == "lifecycle") ? "" : "=" + uri_encode(value, false));
  }
  if (!query.empty()) url += "?" + query;

  CURL* curl = static_cast<CURL*>(take_handle());
  if (curl == nullptr) return fail(Error{0, "", "cannot create an HTTP handle"});
  // Clears every option left by the previous request; the handle keeps its live connections and
  // caches.
  curl_easy_reset(curl);
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : call.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  for (const auto& [name, value] : signed_headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before each part.
  header_list = curl_slist_append(header_list, "Expect:");
  // A header given with nothing after the colon removes the one curl would add itself, here the
  // form Content-Type that CURLOPT_POST sets.
  header_list = curl_slist_append(header_list, "Content-Type:");

  Transfer transfer;
  transfer.curl = curl;
  transfer.sink = call.sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps curl's time-outs from using signals, which matters when requests run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // A transfer that stalls for a minute is over; a long one that moves is not.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // HEAD skips the body. PUT and POST stream call.body through on_read with its size declared, so
  // curl sends a Content-Length. DELETE goes through CUSTOMREQUEST, and after the reset GET is
  // curl's default.
  if (call.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method == "PUT") {
    transfer.upload = call.body.value_or(std::string_view());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(transfer.upload.size()));
  } else if (call.method == "POST") {
    transfer.upload = call.body.value_or(std::string_view());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.upload.size()));
  } else if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  // The header list must outlive curl_easy_perform, so it is freed only afterwards.
  curl_slist_free_all(header_list);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A refused sink takes precedence over curl's own message, so get's caller can tell a stop it
  // asked for from a network failure.
  if (code != CURLE_OK) {
    // A handle whose transfer broke is not trusted with the next one.
    curl_easy_cleanup(curl);
    if (transfer.sink_refused) return fail(Error{0, "", "the transfer was stopped"});
    return fail(Error{0, "", curl_easy_strerror(code)});
  }
  give_back(curl);
  // An HTTP error is not a curl error, so its handle was returned to the pool above. HEAD answers
  // carry no body, so their Error has an empty code and callers must go by status.
  if (status < 200 || status >= 300) {
    return fail(Error{static_cast<int>(status), element(transfer.body, "Code"),
                      element(transfer.body, "Message")});
  }
  return Answer{status, std::move(transfer.body), std::move(transfer.etag), transfer.content_length};
}

// The body is set but empty, so the PUT carries Content-Length 0. BucketAlreadyOwnedByYou counts
// as success, while every other error is returned, including a bucket that belongs to another
// account.
Result<void, Error> Client::ensure_bucket() {
  Call call;
  call.method = "PUT";
  call.path = "/" + location_.bucket;
  call.body = std::string_view();
  auto answer = perform(call);
  if (!answer && answer.error().code != "BucketAlreadyOwnedByYou") return fail(answer.error());
  return {};
}

// The empty Prefix makes the rule apply to every key in the bucket. The rule replaces the bucket's
// lifecycle configuration as a whole.
Result<void, Error> Client::abort_stale_multipart_uploads(int days) {
  const std::string rule =
      "<LifecycleConfiguration><Rule><ID>abort-stale-multipart-uploads</ID><Filter><Prefix>"
      "</Prefix></Filter><Status>Enabled</Status><AbortIncompleteMultipartUpload>"
      "<DaysAfterInitiation>" + std::to_string(days) +
      "</DaysAfterInitiation></AbortIncompleteMultipartUpload></Rule></LifecycleConfiguration>";
  // The store asks for the body's MD5 on this call.
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(rule.data(), rule.size(), digest, &length, EVP_md5(), nullptr);
  Call call;
  call.method = "PUT";
  call.path = "/" + location_.bucket;
  call.query = {{"lifecycle", ""}};
  call.headers = {{"Content-MD5", base64(std::string_view(reinterpret_cast<char*>(digest), length))}};
  call.body = rule;
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  return {};
}

Result<void, Error> Client::put(const std::string& key, std::string_view body) {
  Call call;
  call.method = "PUT";
  call.path = object_path(key);
  call.body = body;
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  return {};
}

// Only the status can signal absence here, since a HEAD answer has no body to carry an error code.
// The size comes from the Content-Length header.
Result<std::optional<std::uint64_t>, Error> Client::head(const std::string& key) {
  Call call;
  call.method = "HEAD";
  call.path = object_path(key);
  auto answer = perform(call);
  if (!answer) {
    if (answer.error().status == 404) return std::optional<std::uint64_t>();
    return fail(answer.error());
  }
  return std::optional<std::uint64_t>(answer->content_length);
}

Result<void, Error> Client::get(const std::string& key, std::uint64_t first, std::uint64_t length,
                                const std::function<bool(std::string_view)>& sink) {
  Call call;
  call.path = object_path(key);
  // first 100 with length 50 gives "bytes=100-149"; first 100 with length 0 gives the open range
  // "bytes=100-"; first 0 with length 0 sends no Range and fetches the whole object.
  if (first > 0 || length > 0) {
    call.headers = {{"Range", "bytes=" + std::to_string(first) + "-" +
                                  (length > 0 ? std::to_string(first + length - 1) : "")}};
  }
  call.sink = &sink;
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  return {};
}

// A 404 counts as done, so repeating a delete is harmless.
Result<void, Error> Client::remove(const std::string& key) {
  Call call;
  call.method = "DELETE";
  call.path = object_path(key);
  auto answer = perform(call);
  if (!answer && answer.error().status != 404) return fail(answer.error());
  return {};
}

// Fetches pages of up to 1000 keys with ListObjectsV2 and calls `each` in page order. It follows
// NextContinuationToken while IsTruncated is "true", and stops at once if the token is missing.
Result<void, Error> Client::list(const std::string& prefix,
                                 const std::function<void(const Listed&)>& each) {
  std::string token;
  do {
    Call call;
    call.path = "/" + location_.bucket;
    call.query = {{"list-type", "2"}, {"prefix", prefix}, {"max-keys", "1000"}};
    if (!token.empty()) call.query.emplace_back("continuation-token", token);
    auto answer = perform(call);
    if (!answer) return fail(answer.error());
    for (std::string_view entry : elements(answer->body, "Contents")) {
      each(Listed{element(entry, "Key"), parse_time(element(entry, "LastModified"))});
    }
    token = element(answer->body, "IsTruncated") == "true"
                ? element(answer->body, "NextContinuationToken")
                : std::string();
  } while (!token.empty());
  return {};
}

// Empty body with the bare "uploads" flag. A 2xx answer that lacks an UploadId is turned into an
// error carrying that status.
Result<std::string, Error> Client::create_multipart(const std::string& key) {
  Call call;
  call.method = "POST";
  call.path = object_path(key);
  call.query = {{"uploads", ""}};
  call.body = std::string_view();
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  std::string id = element(answer->body, "UploadId");
  if (id.empty()) return fail(Error{static_cast<int>(answer->status), "", "no UploadId in the answer"});
  return id;
}

Result<Part, Error> Client::upload_part(const std::string& key, const std::string& upload_id,
                                        int number, std::string_view body) {
  Call call;
  call.method = "PUT";
  call.path = object_path(key);
  call.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
  call.body = body;
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  // The ETag is kept exactly as the header gave it, quotes included; complete_multipart escapes
  // those quotes when it builds its body.
  return Part{number, body.size(), answer->etag};
}

// An error code of NoSuchUpload gives an empty optional. Pages are followed by part-number-marker,
// and the parts are sorted by number before returning, so the result can be passed to
// complete_multipart.
Result<std::optional<std::vector<Part>>, Error> Client::list_parts(const std::string& key,
                                                                   const std::string& upload_id) {
  std::vector<Part> parts;
  std::string marker;
  while (true) {
    Call call;
    call.path = object_path(key);
    call.query = {{"uploadId", upload_id}, {"max-parts", "1000"}};
    if (!marker.empty()) call.query.emplace_back("part-number-marker", marker);
    auto answer = perform(call);
    if (!answer) {
      if (answer.error().code == "NoSuchUpload") return std::optional<std::vector<Part>>();
      return fail(answer.error());
    }
    for (std::string_view entry : elements(answer->body, "Part")) {
      parts.push_back(Part{static_cast<int>(number(element(entry, "PartNumber"))),
                           number(element(entry, "Size")), element(entry, "ETag")});
    }
    if (element(answer->body, "IsTruncated") != "true") break;
    marker = element(answer->body, "NextPartNumberMarker");
    if (marker.empty()) break;
  }
  std::sort(parts.begin(), parts.end(),
            [](const Part& a, const Part& b) { return a.number < b.number; });
  return std::optional<std::vector<Part>>(std::move(parts));
}

Result<void, Error> Client::complete_multipart(const std::string& key, const std::string& upload_id,
                                               const std::vector<Part>& parts) {
  // Parts are written in the order given. The quotes in each ETag become &quot; so the XML stays
  // well-formed.
  std::string body = "<CompleteMultipartUpload>";
  for (const Part& part : parts) {
    std::string etag;
    for (char c : part.etag) {
      if (c == '"') etag += "&quot;";
      else etag.push_back(c);
    }
    body += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>" + etag +
            "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  Call call;
  call.method = "POST";
  call.path = object_path(key);
  call.query = {{"uploadId", upload_id}};
  call.body = body;
  auto answer = perform(call);
  if (!answer) return fail(answer.error());
  // The store may answer 200 and still report a failure in the body.
  if (answer->body.find("<Error>") != std::string::npos) {
    return fail(Error{200, element(answer->body, "Code"), element(answer->body, "Message")});
  }
  return {};
}

// Pages need both markers together. The loop ends when IsTruncated is not "true" or no
// NextKeyMarker arrives.
Result<std::vector<std::pair<std::string, std::string>>, Error> Client::multipart_uploads() {
  std::vector<std::pair<std::string, std::string>> uploads;
  std::string key_marker;
  std::string id_marker;
  while (true) {
    Call call;
    call.path = "/" + location_.bucket;
    call.query = {{"uploads", ""}};
    if (!key_marker.empty()) {
      call.query.emplace_back("key-marker", key_marker);
      call.query.emplace_back("upload-id-marker", id_marker);
    }
    auto answer = perform(call);
    if (!answer) return fail(answer.error());
    for (std::string_view entry : elements(answer->body, "Upload")) {
      uploads.emplace_back(element(entry, "Key"), element(entry, "UploadId"));
    }
    if (element(answer->body, "IsTruncated") != "true") break;
    key_marker = element(answer->body, "NextKeyMarker");
    id_marker = element(answer->body, "NextUploadIdMarker");
    if (key_marker.empty()) break;
  }
  return uploads;
}

Result<void, Error> Client::abort_multipart(const std::string& key, const std::string& upload_id) {
  Call call;
  call.method = "DELETE";
  call.path = object_path(key);
  call.query = {{"uploadId", upload_id}};
  auto answer = perform(call);
  // A 404 is taken to mean the upload is already gone.
  if (!answer && answer.error().status != 404) return fail(answer.error());
  return {};
}

std::string Client::presigned_get(
    const std::string& key, long seconds,
    const std::vector<std::pair<std::string, std::string>>& query) const {
  SignedRequest request{"GET", location_.host, object_path(key), query, {}, kEmptyPayloadHash};
  return location_.scheme + "://" + location_.host + request.path + "?" +
         presign_query(request, credentials_, amz_date(std::chrono::system_clock::now()), seconds);
}

}  // namespace kivora::backend::s3
