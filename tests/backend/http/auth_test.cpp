// /auth/v1 over HTTP: sessions, refresh-token rotation, sign-out, the error format the client
// reads, e-mail confirmation, and tokens that must never be accepted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "backend/auth/tokens.h"
#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

// Drives the backend's /auth/v1 endpoints through the shared Stack harness. It covers sign-up,
// password and refresh-token grants, sign-out, reading and updating the user, and recovery, whose
// codes arrive as mail files in the data folder's outbox. Requests carry the publishable-key
// headers unless a test passes others. Refusals go through expect_auth_error, which checks status,
// code, a string msg and the version header. Tests read and change the database directly with
// Stack::sql, and start extra BackendProcess instances on the same database for options the shared
// one lacks.
Reply post_json(const std::string& path, const nlohmann::json& body,
                const httplib::Headers& headers = anon_headers()) {
  return Stack::get().send("POST", path, headers, body.dump(), "application/json;charset=UTF-8");
}

// The version header is checked as well as the body, because the client reads `code` only when
// that header is present.
void expect_auth_error(const Reply& reply, int status, const std::string& code) {
  EXPECT_EQ(reply.status, status) << reply.text;
  EXPECT_EQ(reply.json()["code"], code) << reply.text;
  EXPECT_TRUE(reply.json()["msg"].is_string()) << reply.text;
  // The client only reads `code` when this header is present.
  EXPECT_EQ(reply.header("X-Supabase-Api-Version"), "2024-01-01");
}

// The address comes back lower-cased in both the user and the token. The metadata returns
// unchanged. The extra gotrue_meta_security and null code_challenge fields are accepted.
TEST(Auth, SignUpAnswersASessionWhoseTokenCarriesTheAccount) {
  Stack& stack = Stack::get();
  const nlohmann::json metadata = {
      {"display_name", "Ann"}, {"studio_name", "Aurore"}, {"privacy_policy_version", "2026-11"}};
  const Reply reply =
      post_json("/auth/v1/signup", {{"email", "Ann.Session@Tests.kivora.local"},
                                    {"password", "pw123456"},
                                    {"data", metadata},
                                    {"gotrue_meta_security", nlohmann::json::object()},
                                    {"code_challenge", nullptr}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const auto session = reply.json();
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_TRUE(session["refresh_token"].is_string());
  EXPECT_EQ(session["user"]["email"], "ann.session@tests.kivora.local");
  EXPECT_EQ(session["user"]["user_metadata"], metadata);

  auto claims = verify_token(session["access_token"].get<std::string>(), kSecret, unix_now());
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["sub"], session["user"]["id"]);
  EXPECT_EQ((*claims)["role"], "authenticated");
  EXPECT_EQ((*claims)["aud"], "authenticated");
  EXPECT_EQ((*claims)["email"], "ann.session@tests.kivora.local");
  EXPECT_EQ((*claims)["user_metadata"], metadata);
  // With expires_in at 3600, an expiry more than 3000 seconds ahead leaves room for a slow test.
  EXPECT_GT((*claims)["exp"].get<std::int64_t>(), unix_now() + 3000);

  // The sign-up made the profile from the account data.
  const auto profile =
      stack.sql("select display_name, studio_name, role from public.profiles where id = $1",
                {session["user"]["id"].get<std::string>()});
  ASSERT_EQ(profile.size(), 1u);
  // The profile takes its name and studio from the sign-up data, with the role "creator".
  EXPECT_EQ(profile[0], (std::vector<std::string>{"Ann", "Aurore", "creator"}));

  // Neither the password nor the refresh token is kept as sent.
  const auto stored = stack.sql(
      "select u.encrypted_password, t.token_hash from auth.users u "
      "join auth.refresh_tokens t on t.user_id = u.id where u.id = $1",
      {session["user"]["id"].get<std::string>()});
  // The join gives one row, so the new account holds exactly one refresh token. The password is
  // kept as an argon2id string.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0][0].starts_with("$argon2id$"));
  EXPECT_EQ(stored[0][0].find("pw123456"), std::string::npos);
  EXPECT_NE(stored[0][1], session["refresh_token"]);
}

// Both a wrong password and an unknown address give invalid_credentials, so the answer does not
// show which addresses exist. A duplicate address is found whatever its letter case.
TEST(Auth, SignUpAndSignInRefusalsUseTheClientsErrorFormat) {
  Stack& stack = Stack::get();
  // The first case swaps the address's first nine characters for "EXISTING-", which makes the same
  // address in other letters when it starts with "existing-".
  const Account existing = stack.sign_up("existing");
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"address taken, other letter case", "/auth/v1/signup",
       nlohmann::json{{"email", "EXISTING-" + existing.email.substr(9)}, {"password", "pw123456"}}
           .dump(),
       422, "user_already_exists"},
      {"short password", "/auth/v1/signup",
       nlohmann::json{{"email", "short@tests.kivora.local"}, {"password", "12345"}}.dump(), 422,
       "weak_password"},
      {"no address", "/auth/v1/signup", R"({"password":"pw123456"})", 400, "validation_failed"},
      {"not an address", "/auth/v1/signup", R"({"email":"nobody","password":"pw123456"})", 400,
       "validation_failed"},
      {"metadata not an object", "/auth/v1/signup",
       R"({"email":"meta@tests.kivora.local","password":"pw123456","data":[1]})", 400,
       "validation_failed"},
      {"malformed JSON", "/auth/v1/signup", R"({"email":)", 400, "bad_json"},
      {"wrong password", "/auth/v1/token?grant_type=password",
       nlohmann::json{{"email", existing.email}, {"password", "wrong-password"}}.dump(), 400,
       "invalid_credentials"},
      {"unknown address", "/auth/v1/token?grant_type=password",
       R"({"email":"ghost@tests.kivora.local","password":"pw123456"})", 400, "invalid_credentials"},
      {"unknown grant", "/auth/v1/token?grant_type=magic", "{}", 400, "validation_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Bodies go out as raw strings, so the malformed JSON reaches the server as written.
    expect_auth_error(stack.send("POST", c.path, anon_headers(), c.body, "application/json"),
                      c.status, c.code);
  }
  const Reply weak =
      post_json("/auth/v1/signup", {{"email", "weak@tests.kivora.local"}, {"password", "1"}});
  // The weak_password object names its reasons, here only "length".
  EXPECT_EQ(weak.json()["weak_password"]["reasons"], nlohmann::json::array({"length"}));
  // The refused sign-ups stored nothing.
  EXPECT_EQ(stack.sql("select count(*) from auth.users where email in ('short@tests.kivora.local', "
                      "'meta@tests.kivora.local', 'weak@tests.kivora.local')")[0][0],
            "0");
}

// The body is a valid sign-up, so both refusals come from the key alone, whether it is missing or
// wrong.
TEST(Auth, RequestsNeedThePublishableKey) {
  Stack& stack = Stack::get();
  const std::string body = R"({"email":"key@tests.kivora.local","password":"pw123456"})";
  expect_auth_error(stack.send("POST", "/auth/v1/signup", {}, body, "application/json"), 401,
                    "no_authorization");
  expect_auth_error(
      stack.send("POST", "/auth/v1/signup", {{"apikey", "not-the-key"}}, body, "application/json"),
      401, "no_authorization");
}

// The order matters. The spent token is replayed before the successor is tried, and that replay is
// what makes the successor fail.
TEST(Auth, RefreshRotatesTheTokenAndASpentTokenIsRefused) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("refresher");
  const Reply first = post_json("/auth/v1/token?grant_type=refresh_token",
                                {{"refresh_token", account.refresh_token}});
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string next = first.json()["refresh_token"];
  EXPECT_NE(next, account.refresh_token);
  EXPECT_EQ(first.json()["user"]["id"], account.id);

  expect_auth_error(post_json("/auth/v1/token?grant_type=refresh_token",
                              {{"refresh_token", account.refresh_token}}),
                    400, "refresh_token_already_used");
  expect_auth_error(
      post_json("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "never-issued"}}),
      400, "refresh_token_not_found");
  // The spent token came back: whoever holds it is not the only one, so the session is over.
  expect_auth_error(post_json("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", next}}),
                    400, "refresh_token_not_found");
}

// The account gets two sessions, its sign-up and a password sign-in. A global sign-out with the
// first access token must end both.
TEST(Auth, SignOutEndsEverySessionOfTheAccount) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("leaver");
  const Reply other = post_json("/auth/v1/token?grant_type=password",
                                {{"email", account.email}, {"password", "pw-" + account.email}});
  ASSERT_EQ(other.status, 200);
  // This shows the access token works before sign-out, so the later 403 comes from the sign-out.
  EXPECT_EQ(stack.send("GET", "/auth/v1/user", user_headers(account)).json()["id"], account.id);

  const Reply out = stack.send("POST", "/auth/v1/logout?scope=global", user_headers(account), "",
                               "application/json;charset=UTF-8");
  EXPECT_EQ(out.status, 204) << out.text;
  // The access token was issued moments ago and is still signed, yet it is refused once its
  // session is gone.
  expect_auth_error(stack.send("GET", "/auth/v1/user", user_headers(account)), 403,
                    "session_not_found");
  for (const std::string& token :
       {account.refresh_token, other.json()["refresh_token"].get<std::string>()}) {
    expect_auth_error(
        post_json("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}}), 400,
        "refresh_token_not_found");
  }
  // Signing out needs an account.
  expect_auth_error(stack.send("POST", "/auth/v1/logout", anon_headers()), 401, "no_authorization");
}

// Every bad token must fail on the auth user read and update and on the REST read, and the REST
// error must not leak a column name. A storage upload with it gets 403. The cases include an
// expired token, a wrong secret, an unsigned "alg none" token, a properly signed service_role
// token, one without exp, and plain text. Afterwards the account owns no stored object and its
// password still works, so no update took effect.
TEST(Auth, ForgedExpiredAndForeignTokensAreRefusedEverywhere) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("victim");
  const std::int64_t now = unix_now();
  // An exp of 0 leaves the claim out, for the "no expiry" case.
  auto claims = [&](const char* role, std::int64_t exp) {
    nlohmann::json c = {{"sub", account.id}, {"role", role}, {"aud", "authenticated"}};
    if (exp != 0) c["exp"] = exp;
    return c;
  };
  // These valid claims are shared by the "alg none" token, whose signature part is left empty.
  const std::string payload = base64url_encode(claims("authenticated", now + 600).dump());
  struct Case {
    const char* what;
    std::string token;
  } cases[] = {
      {"expired", sign_token(claims("authenticated", now - 10), kSecret)},
      {"signed with another secret", sign_token(claims("authenticated", now + 600), kSecret + "!")},
      {"alg none", base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + "."},
      {"service role", sign_token(claims("service_role", now + 600), kSecret)},
      {"no expiry", sign_token(claims("authenticated", 0), kSecret)},
      {"garbage", "not-a-jwt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply user = stack.send("GET", "/auth/v1/user", bearer_headers(c.token));
    EXPECT_EQ(user.status, 401) << user.text;
    const Reply change = stack.send("PUT", "/auth/v1/user", bearer_headers(c.token),
                                    R"({"password":"taken-over"})", "application/json");
    EXPECT_EQ(change.status, 401) << change.text;
    const Reply rows = stack.send("GET", "/rest/v1/games?select=id", bearer_headers(c.token));
    EXPECT_EQ(rows.status, 401) << rows.text;
    EXPECT_EQ(rows.json()["code"], "PGRST301");
    EXPECT_EQ(rows.text.find("developer_id"), std::string::npos);
    const Reply upload =
        stack.send("POST", "/storage/v1/object/game-media/" + account.id + "/g/x.png",
                   bearer_headers(c.token), "png", "image/png");
    EXPECT_EQ(upload.status, 403) << upload.text;
  }
  EXPECT_EQ(stack.sql("select count(*) from storage.objects where owner = $1", {account.id})[0][0],
            "0");
  EXPECT_EQ(post_json("/auth/v1/token?grant_type=password",
                      {{"email", account.email}, {"password", "pw-" + account.email}})
                .status,
            200);
}

// A second backend runs on the same database with --require-email-confirmation, and send aims at
// its port. Sign-up returns the user without a session. A correct password is refused as
// unconfirmed until SQL sets email_confirmed_at.
TEST(Auth, ConfirmationRequiredAnswersTheUserWithoutASession) {
  Stack& stack = Stack::get();
  const std::string data = temp_dir("kivora-be-confirm");
  BackendProcess confirming(stack.api_conninfo(), data, {"--require-email-confirmation"});
  auto send = [&](const std::string& path, const nlohmann::json& body) {
    return stack.send("POST", path, anon_headers(), body.dump(), "application/json",
                      confirming.port());
  };
  const nlohmann::json credentials = {{"email", "unconfirmed@tests.kivora.local"},
                                      {"password", "pw123456"}};
  const Reply signed_up = send("/auth/v1/signup", credentials);
  ASSERT_EQ(signed_up.status, 200) << signed_up.text;
  EXPECT_FALSE(signed_up.json().contains("access_token"));
  EXPECT_TRUE(signed_up.json()["id"].is_string());
  EXPECT_TRUE(signed_up.json()["email_confirmed_at"].is_null());
  EXPECT_TRUE(signed_up.json()["confirmation_sent_at"].is_string());

  expect_auth_error(send("/auth/v1/token?grant_type=password", credentials), 400,
                    "email_not_confirmed");
  // A wrong password is told as such, not as an unconfirmed address.
  expect_auth_error(send("/auth/v1/token?grant_type=password",
                         {{"email", "unconfirmed@tests.kivora.local"}, {"password", "wrong-one"}}),
                    400, "invalid_credentials");
  stack.sql(
      "update auth.users set email_confirmed_at = now() where email = "
      "'unconfirmed@tests.kivora.local'");
  EXPECT_EQ(send("/auth/v1/token?grant_type=password", credentials).status, 200);
  std::filesystem::remove_all(data);
}

// Each run starts a backend on the same folder and lets it end before the checks. Both key files
// must have mode 0600. The secret is at least 32 characters, and the second run must read back the
// secret from the first run.
TEST(Auth, GeneratedKeysAreKeptPrivateInTheDataFolder) {
  Stack& stack = Stack::get();
  const std::string data = temp_dir("kivora-be-keys");
  std::string secret;
  for (int run = 0; run < 2; ++run) {
    { BackendProcess own_keys(stack.api_conninfo(), data, {}, false); }
    struct stat info {};
    for (const char* name : {"jwt-secret", "publishable-key"}) {
      ASSERT_EQ(::stat((data + "/" + name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    std::ifstream in(data + "/jwt-secret");
    std::string kept;
    std::getline(in, kept);
    EXPECT_GE(kept.size(), 32u);
    if (run == 1) {
      EXPECT_EQ(kept, secret);  // kept, not made anew
    }
    secret = kept;
  }
  std::filesystem::remove_all(data);
}

// The mails in the service's outbox, by file name.
std::set<std::string> outbox_files() {
  // A missing folder gives an empty set, since directory_iterator throws on a missing path.
  std::set<std::string> names;
  const std::filesystem::path folder = Stack::get().data_dir() + "/outbox";
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Asks for a recovery mail for `email` and answers the text of the one mail it wrote (empty
// when it wrote none).
std::string recovery_mail(const std::string& email) {
  // The new mail is found by comparing outbox names before and after the request. The reply itself
  // is always 200 with an empty object.
  const auto before = outbox_files();
  const Reply reply = post_json("/auth/v1/recover", {{"email", email},
                                                     {"gotrue_meta_security", nlohmann::json::object()},
                                                     {"code_challenge", nullptr},
                                                     {"code_challenge_method", nullptr}});
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.json(), nlohmann::json::object());
  std::vector<std::string> added;
  for (const auto& name : outbox_files()) {
    if (!before.contains(name)) added.push_back(name);
  }
  if (added.empty()) return "";
  EXPECT_EQ(added.size(), 1u);
  // A name is eight digits, T, six digits, Z, a dash, alphanumerics and ".eml".
  EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(\d{8}T\d{6}Z-[A-Za-z0-9]+\.eml)")))
      << added[0];
  const std::string file = Stack::get().data_dir() + "/outbox/" + added[0];
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the first code of three dash-joined groups of four, drawn from A–Z and 2–9, or "" when
// none is found.
std::string code_in(const std::string& mail) {
  std::smatch found;
  return std::regex_search(mail, found, std::regex(R"(\b[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}\b)"))
             ? found.str()
             : "";
}

// Always asks for the recovery kind of verification.
Reply verify(const std::string& email, const std::string& code) {
  return post_json("/auth/v1/verify", {{"email", email},
                                       {"token", code},
                                       {"type", "recovery"},
                                       {"gotrue_meta_security", nlohmann::json::object()}});
}

Reply change_password(const std::string& access_token, const std::string& password) {
  return Stack::get().send("PUT", "/auth/v1/user", bearer_headers(access_token),
                           nlohmann::json{{"password", password}}.dump(), "application/json");
}

// Asking with the upper-cased address still mails the stored lower-case one. Mail headers end in
// CRLF, and the subject is a base64 UTF-8 encoded word. A wrong code and the right code under
// another address both give otp_expired.
TEST(Recovery, AMailedCodeSetsANewPasswordOnceAndEndsTheOtherSessions) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("forgetful");
  std::string upper = account.email;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string mail = recovery_mail(upper);
  ASSERT_FALSE(mail.empty()) << "no mail in the outbox";
  EXPECT_NE(mail.find("\r\nTo: <" + account.email + ">\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\r\nSubject: =?UTF-8?B?"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << mail;
  const std::string code = code_in(mail);
  ASSERT_FALSE(code.empty()) << mail;
  // Kept only as a digest.
  const auto kept = stack.sql(
      "select token_hash from auth.one_time_tokens where user_id = $1", {account.id});
  ASSERT_EQ(kept.size(), 1u);
  // This only checks that the code's first group is absent from the stored hash.
  EXPECT_EQ(kept[0][0].find(code.substr(0, 4)), std::string::npos);

  expect_auth_error(verify(account.email, "AAAA-BBBB-CCCC"), 403, "otp_expired");
  expect_auth_error(verify("other-" + account.email, code), 403, "otp_expired");
  // Read back whatever its case and dashes.
  std::string typed = code;
  std::erase(typed, '-');
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For example, "ABCD-EFGH-JKLM" is sent as " abcdef ghjklm".
  const Reply session = verify(account.email, " " + typed.substr(0, 6) + " " + typed.substr(6));
  ASSERT_EQ(session.status, 200) << session.text;
  EXPECT_EQ(session.json()["user"]["id"], account.id);
  // A used code is refused like an unknown one.
  expect_auth_error(verify(account.email, code), 403, "otp_expired");

  const std::string recovered = session.json()["access_token"];
  const Reply changed = change_password(recovered, "a-new-password");
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.json()["email"], account.email);
  // The session from before the change is over; the one that changed it goes on.
  expect_auth_error(stack.send("GET", "/auth/v1/user", user_headers(account)), 403,
                    "session_not_found");
  EXPECT_EQ(stack.send("GET", "/auth/v1/user", bearer_headers(recovered)).status, 200);
  // The old password no longer signs in, and the new one does.
  expect_auth_error(post_json("/auth/v1/token?grant_type=password",
                              {{"email", account.email}, {"password", "pw-" + account.email}}),
                    400, "invalid_credentials");
  EXPECT_EQ(post_json("/auth/v1/token?grant_type=password",
                      {{"email", account.email}, {"password", "a-new-password"}})
                .status,
            200);
}

// A second mail voids the first code. Aging every code by 61 minutes voids the second too, while a
// freshly mailed third one works.
TEST(Recovery, OnlyTheLatestCodeWithinItsHourCounts) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("twice");
  const std::string first = code_in(recovery_mail(account.email));
  const std::string second = code_in(recovery_mail(account.email));
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  expect_auth_error(verify(account.email, first), 403, "otp_expired");

  stack.sql("update auth.one_time_tokens set created_at = now() - interval '61 minutes' "
            "where user_id = $1",
            {account.id});
  expect_auth_error(verify(account.email, second), 403, "otp_expired");
  const std::string third = code_in(recovery_mail(account.email));
  EXPECT_EQ(verify(account.email, third).status, 200);
}

// The known address's mail is sent before the snapshot, so only the unknown request is counted.
// The status and body are byte-identical, and verifying the unknown address gives the same
// otp_expired as a wrong code.
TEST(Recovery, UnknownAddressesAreAnsweredAsKnownOnesAndNothingIsSent) {
  Stack& stack = Stack::get();
  const Account known = stack.sign_up("known");
  const Reply for_known = post_json("/auth/v1/recover", {{"email", known.email}});
  const auto before = outbox_files();
  const Reply for_unknown = post_json("/auth/v1/recover", {{"email", "nobody@tests.kivora.local"}});
  EXPECT_EQ(for_unknown.status, for_known.status);
  EXPECT_EQ(for_unknown.text, for_known.text);
  EXPECT_EQ(outbox_files(), before);
  expect_auth_error(verify("nobody@tests.kivora.local", "AAAA-BBBB-CCCC"), 403, "otp_expired");
}

// Address changes are refused through PUT as validation_failed. Only recovery codes can be
// verified.
TEST(Recovery, RefusalsUseTheClientsErrorFormat) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("refused");
  const auto json = [](const nlohmann::json& body) { return body.dump(); };
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"recovery without address", "POST", "/auth/v1/recover", anon_headers(), "{}", 400,
       "validation_failed"},
      {"recovery of no address", "POST", "/auth/v1/recover", anon_headers(),
       json({{"email", "nobody"}}), 400, "validation_failed"},
      {"recovery without the key", "POST", "/auth/v1/recover", {},
       json({{"email", account.email}}), 401, "no_authorization"},
      {"verification of another kind", "POST", "/auth/v1/verify", anon_headers(),
       json({{"email", account.email}, {"token", "AAAA-BBBB-CCCC"}, {"type", "signup"}}), 400,
       "validation_failed"},
      {"verification without a code", "POST", "/auth/v1/verify", anon_headers(),
       json({{"email", account.email}, {"type", "recovery"}}), 400, "validation_failed"},
      {"change as a visitor", "PUT", "/auth/v1/user", anon_headers(),
       json({{"password", "a-new-password"}}), 401, "no_authorization"},
      {"short password", "PUT", "/auth/v1/user", user_headers(account),
       json({{"password", "12345"}}), 422, "weak_password"},
      {"password not a string", "PUT", "/auth/v1/user", user_headers(account),
       json({{"password", 123456}}), 400, "validation_failed"},
      {"another address", "PUT", "/auth/v1/user", user_headers(account),
       json({{"email", "taken@tests.kivora.local"}}), 400, "validation_failed"},
      {"data not an object", "PUT", "/auth/v1/user", user_headers(account),
       json({{"data", {1, 2}}}), 400, "validation_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_auth_error(stack.send(c.method, c.path, c.headers, c.body, "application/json"),
                      c.status, c.code);
  }
  // Nothing was changed, and the account data merges.
  const Reply merged = stack.send("PUT", "/auth/v1/user", user_headers(account),
                                  json({{"data", {{"theme", "sombre"}}}}), "application/json");
  // After the refusals, a data update merges theme into the sign-up metadata instead of replacing
  // it. The original password still signs in, so no refused change applied.
  ASSERT_EQ(merged.status, 200) << merged.text;
  EXPECT_EQ(merged.json()["user_metadata"],
            (nlohmann::json{{"display_name", "refused"}, {"studio_name", "refused studio"},
                            {"theme", "sombre"}}));
  EXPECT_EQ(merged.json()["email"], account.email);
  EXPECT_EQ(post_json("/auth/v1/token?grant_type=password",
                      {{"email", account.email}, {"password", "pw-" + account.email}})
                .status,
            200);
}

}  // namespace
}  // namespace kivora::backend::testing
