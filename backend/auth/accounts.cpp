/*
 * Implements the account operations of the auth service over the auth schema: sign-up, password
 * sign-in, refresh-token rotation, sign-out, reading and updating the current user, and mailed
 * recovery codes. Each operation first validates its input and, where it can, hashes or checks the
 * password before it leases a pooled connection. It then runs its statements in one transaction
 * and commits only once every step has succeeded. start_session creates a session and its first
 * refresh token, and session_answer then signs an access token from the user row's JSON. Refresh
 * tokens and recovery codes reach the database only as the digest from sha256_hex.
 */
#include "backend/auth/accounts.h"

#include <sodium.h>

#include "backend/auth/password.h"
#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

// Counted in bytes of the password string, not in characters. The same constant drives the checks
// in sign_up and update_user and the number printed in the weak_password message.
constexpr std::size_t kMinPasswordLength = 6;

// The user object of the answers, built from a row `u` with the columns of auth.users.
const std::string kUserObject =
    "select json_build_object("
    "'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, "
    "'email_confirmed_at', u.email_confirmed_at, 'phone', '', "
    "'confirmation_sent_at', u.confirmation_sent_at, 'confirmed_at', u.email_confirmed_at, "
    "'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data, "
    "'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json, "
    "'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text ";

// Spliced into SQL as a jsonb literal. Both the real insert in sign_up and the lookalike row use
// it, so their app_metadata is identical.
const std::string kEmailProvider = R"('{"provider":"email","providers":["email"]}'::jsonb)";

// Gives zero rows when no user has id $1. session_answer and current_user check the row count
// before parsing. sign_up and update_user parse directly, because the row was just inserted or
// updated in the same transaction.
const std::string kUserJson = kUserObject + "from auth.users u where u.id = $1";

// What a new, unconfirmed account's row would hold for address $1 and data $2, had it been
// inserted now: the answer to a sign-up whose address is taken, when that must not show.
const std::string kUnconfirmedLookalike =
    kUserObject +
    "from (select gen_random_uuid() as id, 'authenticated'::text as aud, "
    "'authenticated'::text as role, $1::text as email, null::timestamptz as email_confirmed_at, "
    "now() as confirmation_sent_at, null::timestamptz as last_sign_in_at, " +
    kEmailProvider +
    " as raw_app_meta_data, $2::jsonb as raw_user_meta_data, "
    "now() as created_at, now() as updated_at) u";

AuthError database_failure(const DbError& error) {
  // 5xx answers make the client retry; the details stay in the service's log.
  return AuthError{500, "unexpected_failure", "Database error: " + error.message};
}

// Used when the password hasher reports it is busy, so clients back off instead of seeing a server
// error.
AuthError too_busy() {
  return AuthError{429, "over_request_rate_limit",
                   "Too many password checks at once; try again in a moment"};
}

// Only PasswordError::busy becomes the 429 above; every other error value is answered as an
// out-of-memory 500.
AuthError password_failure(PasswordError error) {
  if (error == PasswordError::busy) return too_busy();
  return AuthError{500, "unexpected_failure", "not enough memory to hash the password"};
}

// sign_in gives this same answer for an unknown address and for a wrong password, so the reply
// does not show which addresses hold accounts.
AuthError invalid_credentials() {
  return AuthError{400, "invalid_credentials", "Invalid login credentials"};
}

// A 422 whose extra object is {"weak_password":{"reasons":["length"]}}; with kMinPasswordLength at
// 6 the text reads "at least 6 characters."
AuthError weak_password() {
  return AuthError{
      422,
      "weak_password",
      "Password should be at least " + std::to_string(kMinPasswordLength) + " characters.",
      {{"weak_password", {{"reasons", {"length"}}}}}};
}

// Recovery codes: 12 symbols of an alphabet without look-alikes (60 bits), shown in groups of
// four; read back whatever their case, spaces and dashes. Guessing one within its hour, under
// the sign-in limits, is out of reach.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// verify_recovery passes this value to SQL as minutes, and recovery_mail prints it.
constexpr int kCodeMinutes = 60;

// Each symbol is drawn with randombytes_uniform over the 32-symbol alphabet. A dash goes before
// positions 4 and 8, so the result has the form XXXX-XXXX-XXXX: 14 characters carrying 12 × 5 = 60
// bits.
std::string recovery_code() {
  std::string code;
  for (int i = 0; i < 12; ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    code.push_back(kCodeAlphabet[randombytes_uniform(kCodeAlphabet.size())]);
  }
  return code;
}

// Removes spaces and dashes and uppercases the rest, so "abcd efgh-jkmn" and "ABCD-EFGH-JKMN" give
// the same digest. recover and verify_recovery must both hash through this function, or no code
// would match. Any other character passes through unchanged, so a mistyped code simply fails to
// match.
std::string normalized_code(const std::string& code) {
  std::string out;
  for (unsigned char c : code) {
    if (c == ' ' || c == '-') continue;
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// The mail body, in French. It puts the code indented on its own line and takes the validity from
// kCodeMinutes.
std::string recovery_mail(const std::string& code) {
  return "Bonjour,\n"
         "\n"
         "Une réinitialisation du mot de passe de votre compte Kivora a été demandée.\n"
         "Dans Kivora, sur la page « Mot de passe oublié ? », saisissez ce code avec votre\n"
         "nouveau mot de passe :\n"
         "\n"
         "    " + code + "\n"
         "\n"
         "Le code sert une seule fois et reste valable " + std::to_string(kCodeMinutes) +
         " minutes.\n"
         "Si vous n’êtes pas à l’origine de cette demande, ignorez ce message : votre mot de\n"
         "passe reste inchangé.\n"
         "\n"
         "L’équipe Kivora\n";
}

// A cheap shape check, not full address validation. It requires exactly one '@' with at least one
// byte on each side, at most 255 bytes in total, and no space, control byte or DEL. For example
// "a@b" passes, while "@b", "a@", "a@@b" and "a b@c" fail.
bool plausible_email(const std::string& email) {
  const std::size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 255) {
    return false;
  }
  if (email.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : email) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Lowers each byte with std::tolower. The SQL lookups compare against lower(email), so the address
// passed in and the stored one are matched in lowered form.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Keeps references to the pool, keys and outbox, so those must outlive this object. The settings
// are moved in and owned.
Accounts::Accounts(Pool& pool, const Keys& keys, AuthSettings settings, const Outbox& outbox)
    : pool_(pool), keys_(keys), settings_(std::move(settings)), outbox_(outbox) {}

Result<nlohmann::json, AuthError> Accounts::sign_up(const std::string& raw_email,
                                                    const std::string& password,
                                                    const nlohmann::json& metadata) {
  // The address is lowered before any check. Validation, the conflict on lower(email) and the
  // stored value therefore all see the same form.
  const std::string email = lower(raw_email);
  if (email.empty()) {
    return fail(AuthError{400, "validation_failed", "To signup, please provide your email"});
  }
  if (!plausible_email(email)) {
    return fail(
        AuthError{400, "validation_failed", "Unable to validate email address: invalid format"});
  }
  if (password.empty()) {
    return fail(AuthError{400, "validation_failed", "Signup requires a valid password"});
  }
  // The emptiness check comes first, so an empty password gets the validation message and a short
  // one gets the 422 weak_password answer.
  if (password.size() < kMinPasswordLength) return fail(weak_password());
  // Hashing happens before a connection is leased, so a slow hash does not hold a pool connection.
  auto hash = hash_password(password);
  if (!hash) return fail(password_failure(hash.error()));

  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  // Every statement below runs in this transaction, and commit is reached only when all of them
  // have succeeded.
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  // When confirmation is off, the insert stamps email_confirmed_at and leaves confirmation_sent_at
  // null. When it is on, the insert does the reverse, as the two CASE expressions on $3 choose.
  const bool confirmed = !settings_.require_email_confirmation;
  // When lower(email) already exists, the conflict clause inserts nothing and returns no row. This
  // detects a taken address in the same statement, without a separate lookup that a concurrent
  // sign-up could race.
  auto inserted = transaction.exec(
      "insert into auth.users (email, encrypted_password, email_confirmed_at, "
      "confirmation_sent_at, raw_app_meta_data, raw_user_meta_data) "
      "values ($1, $2, case when $3::boolean then now() end, "
      "case when $3::boolean then null else now() end, " +
          kEmailProvider +
          ", $4::jsonb) on conflict ((lower(email))) do nothing returning id",
      {email, *hash, confirmed ? "true" : "false", metadata.dump()});
  if (!inserted) return fail(database_failure(inserted.error()));
  if (inserted->size() == 0) {
    // Taken. Where a new account gets a session, that cannot be hidden; where it must confirm
    // its address first, the answer is the one a new account gets, so sign-up tells nobody
    // which addresses have an account (the password was hashed all the same, which takes most
    // of the time).
    if (confirmed) return fail(AuthError{422, "user_already_exists", "User already registered"});
    // Builds the reply purely from SQL values: a fresh random id, now() for the timestamps, and
    // the caller's own address and metadata. Nothing is inserted, and this path returns without
    // committing.
    auto lookalike = transaction.exec(kUnconfirmedLookalike, {email, metadata.dump()});
    if (!lookalike) return fail(database_failure(lookalike.error()));
    return nlohmann::json::parse(lookalike->text(0, 0));
  }
  // The new row's id, used either to start a session or to read back the user.
  const std::string user_id = inserted->get(0, 0);

  nlohmann::json answer;
  if (confirmed) {
    // start_session runs in the same transaction, so the account and its first session commit
    // together or not at all.
    auto session = start_session(transaction, user_id);
    if (!session) return fail(std::move(session).error());
    answer = std::move(*session);
  } else {
    auto user = transaction.exec(kUserJson, {user_id});
    if (!user) return fail(database_failure(user.error()));
    answer = nlohmann::json::parse(user->text(0, 0));
  }
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return answer;
}

Result<nlohmann::json, AuthError> Accounts::sign_in(const std::string& raw_email,
                                                    const std::string& password) {
  const std::string email = lower(raw_email);
  // Empty input is rejected before any lookup or password check.
  if (email.empty() || password.empty()) {
    return fail(AuthError{400, "validation_failed", "missing email or phone"});
  }
  // The password is checked while no database connection is held: checks are slow and queue.
  std::string user_id;
  std::string hash;
  bool confirmed = false;
  {
    // This lease lives only inside the braces and is released before the slow password check
    // below.
    auto lease = pool_.acquire();
    if (!lease) return fail(database_failure(lease.error()));
    auto found = (*lease)->exec(
        "select id, encrypted_password, email_confirmed_at is not null from auth.users "
        "where lower(email) = $1",
        {email});
    if (!found) return fail(database_failure(found.error()));
    // A row with a null password hash is treated like no row: user_id stays empty and the caller
    // gets invalid_credentials.
    if (found->size() > 0 && !found->is_null(0, 1)) {
      user_id = found->get(0, 0);
      hash = found->get(0, 1);
      // PostgreSQL's text form of a boolean is "t" or "f".
      confirmed = found->text(0, 2) == "t";
    }
  }
  if (user_id.empty()) {
    // Without an account, the password still goes to spend_password_check before the same
    // invalid_credentials answer. This path therefore also passes through the password checker,
    // and its errors map like those of a real check.
    if (auto spent = spend_password_check(password); !spent) {
      return fail(password_failure(spent.error()));
    }
    return fail(invalid_credentials());
  }
  auto matches = password_matches(hash, password);
  if (!matches) return fail(password_failure(matches.error()));
  if (!*matches) return fail(invalid_credentials());
  // Told only to whoever knows the password.
  if (!confirmed) return fail(AuthError{400, "email_not_confirmed", "Email not confirmed"});
  // A second lease is taken only after the password has matched; the session is then written in a
  // transaction of its own.
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  auto session = start_session(transaction, user_id);
  // On failure, session already holds the error and is returned unchanged.
  if (!session) return session;
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return session;
}

Result<nlohmann::json, AuthError> Accounts::refresh(const std::string& refresh_token) {
  if (refresh_token.empty()) {
    return fail(AuthError{400, "validation_failed", "Refresh Token is required"});
  }
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  // Only digests are stored, so the token is hashed before the lookup and the plain token never
  // reaches the database.
  const std::string digest = sha256_hex(refresh_token);
  // Marking it spent in the same statement that finds it: of two concurrent uses, one wins.
  auto spent = transaction.exec(
      "update auth.refresh_tokens set revoked = true, updated_at = now() "
      "where token_hash = $1 and not revoked returning user_id, session_id",
      {digest});
  if (!spent) return fail(database_failure(spent.error()));
  // No row means the digest is unknown or already revoked. A row whose session_id is null is
  // handled the same way.
  if (spent->size() == 0 || spent->is_null(0, 1)) {
    // Tells a reused token (a row exists but is revoked) apart from one never issued. If this
    // lookup fails or finds nothing, the answer is refresh_token_not_found.
    auto known = transaction.exec(
        "select session_id from auth.refresh_tokens where token_hash = $1", {digest});
    if (known && known->size() > 0) {
      // A spent token coming back means that someone else holds a copy: the session ends, with
      // every refresh token it issued.
      auto revoked = transaction.exec(
          "delete from auth.sessions where id = (select session_id from auth.refresh_tokens "
          "where token_hash = $1) returning id",
          {digest});
      if (!revoked) return fail(database_failure(revoked.error()));
      // This failing path still commits, so the ended session stays ended even though the request
      // answers an error.
      if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
      // The session registry is told only after the commit, and only when a session row was
      // actually deleted.
      if (keys_.sessions != nullptr && revoked->size() > 0) {
        keys_.sessions->ended(revoked->get(0, 0));
      }
      return fail(
          AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"});
    }
    return fail(AuthError{400, "refresh_token_not_found",
                          "Invalid Refresh Token: Refresh Token Not Found"});
  }
  const std::string user_id = spent->get(0, 0);
  const std::string session_id = spent->get(0, 1);
  // The new token is stored with parent set to the spent token's digest and with the same
  // session_id. A later reuse of any earlier token in the chain therefore finds that session and
  // ends it.
  const std::string next = random_token(32);
  auto stored = transaction.exec(
      "insert into auth.refresh_tokens (token_hash, user_id, session_id, parent) "
      "values ($1, $2, $3, $4)",
      {sha256_hex(next), user_id, session_id, digest});
  if (!stored) return fail(database_failure(stored.error()));
  auto touched =
      transaction.exec("update auth.sessions set updated_at = now() where id = $1", {session_id});
  if (!touched) return fail(database_failure(touched.error()));
  // session_answer signs a fresh access token that carries the same session_id claim.
  auto answer = session_answer(transaction, user_id, session_id, next);
  if (!answer) return answer;
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return answer;
}

Result<void, AuthError> Accounts::sign_out(const Caller& caller, const std::string& scope) {
  std::string sql;
  // $1 is always the caller's user id, so no scope can reach another account's sessions.
  std::vector<Param> params{caller.user_id};
  // An empty scope means global.
  if (scope.empty() || scope == "global") {
    sql = "delete from auth.sessions where user_id = $1";
  } else if (scope == "local" || scope == "others") {
    // Compared as text because session_id comes from the token's claim as a string. "local"
    // deletes the caller's own session; "others" deletes every other session of the account.
    sql = "delete from auth.sessions where user_id = $1 and id::text ";
    sql += scope == "local" ? "= $2" : "<> $2";
    params.push_back(caller.session_id);
  } else {
    return fail(AuthError{400, "validation_failed",
                          "Parameter scope must be one of global, local, others"});
  }
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  // A single statement with no transaction. Removing zero rows still counts as success.
  auto removed = (*lease)->exec(sql, params);
  if (!removed) return fail(database_failure(removed.error()));
  // The registry is notified for the whole account, whatever the scope.
  if (keys_.sessions != nullptr) keys_.sessions->ended_for_account(caller.user_id);
  return {};
}

Result<nlohmann::json, AuthError> Accounts::current_user(const Caller& caller) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  // A caller with no session_id skips this check. For one with a session_id, the session must
  // exist and belong to the same user.
  if (!caller.session_id.empty()) {
    auto session =
        (*lease)->exec("select 1 from auth.sessions where id::text = $1 and user_id::text = $2",
                       {caller.session_id, caller.user_id});
    if (!session) return fail(database_failure(session.error()));
    if (session->size() == 0) {
      return fail(AuthError{403, "session_not_found",
                            "Session from session_id claim in JWT does not exist"});
    }
  }
  auto user = (*lease)->exec(kUserJson, {caller.user_id});
  if (!user) return fail(database_failure(user.error()));
  if (user->size() == 0) {
    return fail(AuthError{403, "user_not_found", "User from sub claim in JWT does not exist"});
  }
  return nlohmann::json::parse(user->text(0, 0));
}

Result<nlohmann::json, AuthError> Accounts::update_user(const Caller& caller,
                                                        const std::optional<std::string>& password,
                                                        const nlohmann::json& data) {
  // Only a password that was given is checked. With nullopt, the stored hash is kept by the
  // coalesce below.
  if (password && password->size() < kMinPasswordLength) return fail(weak_password());
  // Hashed before a connection is taken: hashing is slow and queues.
  std::optional<std::string> hash;
  if (password) {
    auto hashed = hash_password(*password);
    if (!hashed) return fail(password_failure(hashed.error()));
    hash = std::move(*hashed);
  }
  // The session must still exist: a token of a session ended elsewhere changes nothing.
  if (auto current = current_user(caller); !current) return current;

  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  // `||` merges the top-level keys of data into raw_user_meta_data, and data's keys win. An empty
  // object leaves the metadata unchanged.
  auto updated = transaction.exec(
      "update auth.users set encrypted_password = coalesce($2, encrypted_password), "
      "raw_user_meta_data = raw_user_meta_data || $3::jsonb, updated_at = now() where id = $1",
      {caller.user_id, hash, data.dump()});
  if (!updated) return fail(database_failure(updated.error()));
  if (hash) {
    // Whoever else held the account (a reason to change its password) loses it, and codes
    // mailed before are spent.
    auto ended = transaction.exec(
        "delete from auth.sessions where user_id = $1 and id::text <> $2",
        {caller.user_id, caller.session_id});
    if (!ended) return fail(database_failure(ended.error()));
    // Deleting the account's one-time tokens makes any recovery code mailed earlier unusable.
    auto spent = transaction.exec("delete from auth.one_time_tokens where user_id = $1",
                                  {caller.user_id});
    if (!spent) return fail(database_failure(spent.error()));
  }
  auto user = transaction.exec(kUserJson, {caller.user_id});
  if (!user) return fail(database_failure(user.error()));
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return nlohmann::json::parse(user->text(0, 0));
}

Result<void, AuthError> Accounts::recover(const std::string& raw_email) {
  const std::string email = lower(raw_email);
  if (email.empty()) {
    return fail(AuthError{400, "validation_failed", "Password recovery requires an email"});
  }
  if (!plausible_email(email)) {
    return fail(
        AuthError{400, "validation_failed", "Unable to validate email address: invalid format"});
  }
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  auto found = transaction.exec("select id, email from auth.users where lower(email) = $1", {email});
  if (!found) return fail(database_failure(found.error()));
  // An unknown address answers success with nothing sent or stored, the same reply a known address
  // gets.
  if (found->size() == 0) return {};
  const std::string code = recovery_code();
  // One code per account: asking again replaces the one mailed before.
  auto stored = transaction.exec(
      "insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to) "
      "values ($1, 'recovery_token', $2, $3) on conflict (user_id, token_type) do update "
      "set token_hash = excluded.token_hash, relates_to = excluded.relates_to, "
      "created_at = now(), updated_at = now()",
      {found->get(0, 0), sha256_hex(normalized_code(code)), email});
  if (!stored) return fail(database_failure(stored.error()));
  // The mail leaves before the code is kept: a code is never valid without its mail; a mail
  // whose code was not kept (the commit failed) only fails when used.
  auto sent = outbox_.send(Mail{found->get(0, 1), "Réinitialisation de votre mot de passe Kivora",
                                recovery_mail(code)});
  // A send failure returns before commit, so the new code is never committed.
  if (!sent) {
    return fail(AuthError{500, "unexpected_failure", "Error sending recovery email: " + sent.error()});
  }
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return {};
}

Result<nlohmann::json, AuthError> Accounts::verify_recovery(const std::string& raw_email,
                                                            const std::string& code) {
  const std::string email = lower(raw_email);
  // The code is not format-checked here; normalization and the digest comparison decide.
  if (email.empty() || code.empty()) {
    return fail(AuthError{400, "validation_failed", "Verify requires an email and a token"});
  }
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  // Spent in the statement that finds it: of two uses at once, one wins.
  auto spent = transaction.exec(
      "delete from auth.one_time_tokens t using auth.users u "
      "where t.user_id = u.id and lower(u.email) = $1 and t.token_type = 'recovery_token' "
      "and t.token_hash = $2 and t.created_at > now() - make_interval(mins => $3::int) "
      "returning u.id",
      {email, sha256_hex(normalized_code(code)), std::to_string(kCodeMinutes)});
  if (!spent) return fail(database_failure(spent.error()));
  if (spent->size() == 0) {
    return fail(AuthError{403, "otp_expired", "Token has expired or is invalid"});
  }
  const std::string user_id = spent->get(0, 0);
  // Reading the mail proved the address.
  auto confirmed = transaction.exec(
      "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
      "where id = $1",
      {user_id});
  if (!confirmed) return fail(database_failure(confirmed.error()));
  // The code has been spent and the address confirmed, all in the same transaction as the new
  // session.
  auto session = start_session(transaction, user_id);
  if (!session) return session;
  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  return session;
}

// Inserts the session row, stores the digest of random_token(32) under it, stamps last_sign_in_at,
// and passes the plain token to session_answer. It never commits; the caller's transaction
// decides.
Result<nlohmann::json, AuthError> Accounts::start_session(Transaction& transaction,
                                                          const std::string& user_id) {
  auto session =
      transaction.exec("insert into auth.sessions (user_id) values ($1) returning id", {user_id});
  if (!session) return fail(database_failure(session.error()));
  const std::string session_id = session->get(0, 0);
  const std::string refresh_token = random_token(32);
  auto stored = transaction.exec(
      "insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)",
      {sha256_hex(refresh_token), user_id, session_id});
  if (!stored) return fail(database_failure(stored.error()));
  auto signed_in = transaction.exec(
      "update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1", {user_id});
  if (!signed_in) return fail(database_failure(signed_in.error()));
  return session_answer(transaction, user_id, session_id, refresh_token);
}

// Reads the user as JSON, builds the access-token claims from it and settings_, signs them with
// keys_.jwt_secret, and returns the session object that also carries the plain refresh token.
Result<nlohmann::json, AuthError> Accounts::session_answer(Transaction& transaction,
                                                           const std::string& user_id,
                                                           const std::string& session_id,
                                                           const std::string& refresh_token) {
  auto found = transaction.exec(kUserJson, {user_id});
  if (!found) return fail(database_failure(found.error()));
  if (found->size() == 0) {
    return fail(AuthError{403, "user_not_found", "User from sub claim in JWT does not exist"});
  }
  nlohmann::json user = nlohmann::json::parse(found->text(0, 0));
  const std::int64_t now = unix_now();
  // For example, with access_token_seconds at 3600 and now at 1000, exp and expires_at are 4600
  // and expires_in is 3600.
  const std::int64_t expires_at = now + settings_.access_token_seconds;
  // The session_id claim is what identify later requires and checks against the open sessions.
  const nlohmann::json claims = {
      {"iss", settings_.issuer},
      {"sub", user_id},
      {"aud", "authenticated"},
      {"exp", expires_at},
      {"iat", now},
      {"email", user["email"]},
      {"phone", ""},
      {"app_metadata", user["app_metadata"]},
      {"user_metadata", user["user_metadata"]},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", nlohmann::json::array({{{"method", "password"}, {"timestamp", now}}})},
      {"session_id", session_id},
      {"is_anonymous", false}};
  return nlohmann::json{{"access_token", sign_token(claims, keys_.jwt_secret)},
                        {"token_type", "bearer"},
                        {"expires_in", settings_.access_token_seconds},
                        {"expires_at", expires_at},
                        {"refresh_token", refresh_token},
                        {"user", std::move(user)}};
}

}  // namespace kivora::backend
