/*
 * Answers whether a session is open by asking auth.sessions. When the remember time is positive,
 * each answer, open or not, is kept in a map for that time. The map is read and written under one
 * mutex that is never held across the query. ended and ended_for_account drop entries so that this
 * instance's sign-outs are seen at once.
 */
#include "backend/auth/sessions.h"

#include <iterator>

namespace kivora::backend {
namespace {

// Past this many remembered sessions, the expired answers are dropped, then all of them.
constexpr std::size_t kMostRemembered = 100000;

}  // namespace

Result<bool, DbError> Sessions::open(const std::string& session_id, const std::string& user_id) {
  const auto now = std::chrono::steady_clock::now();
  if (remember_.count() > 0) {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(session_id);
    // A cached open answer holds only for the same account, so a token naming another user's
    // session is refused.
    if (found != known_.end() && found->second.until > now) {
      return found->second.open && found->second.user_id == user_id;
    }
  }
  auto lease = pool_.acquire();
  if (!lease) return fail(lease.error());
  // The text comparison also answers "no" for an id that is not a UUID at all.
  auto rows = (*lease)->exec(
      "select 1 from auth.sessions where id::text = $1 and user_id::text = $2 "
      "and (not_after is null or not_after > now())",
      {session_id, user_id});
  if (!rows) return fail(rows.error());
  const bool open = rows->size() > 0;
  if (remember_.count() > 0) remember(session_id, Known{user_id, open, now + remember_});
  return open;
}

void Sessions::remember(const std::string& session_id, Known known) {
  std::lock_guard lock(mutex_);
  if (known_.size() >= kMostRemembered) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = known_.begin(); it != known_.end();) {
      // Only expired answers are dropped first; clearing everything is the fallback when all
      // 100000 are still fresh.
      it = it->second.until <= now ? known_.erase(it) : std::next(it);
    }
    if (known_.size() >= kMostRemembered) known_.clear();
  }
  known_[session_id] = std::move(known);
}

void Sessions::ended(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  known_.erase(session_id);
}

void Sessions::ended_for_account(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  for (auto it = known_.begin(); it != known_.end();) {
    it = it->second.user_id == user_id ? known_.erase(it) : std::next(it);
  }
}

}  // namespace kivora::backend
