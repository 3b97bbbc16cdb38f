// KIVORA_TRY: a failure leaves the function with its error; a value is handed on, and a named
// result is checked where it stands, never copied.

#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kivora {
namespace {

// Counts the copies of itself; a Result of it is copied only when its holder is.
struct Counted {
  explicit Counted(int* copies) : copies(copies) {}
  Counted(const Counted& other) : copies(other.copies) { ++*copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  int* copies;
};

Result<int> number(bool ok) {
  if (!ok) return fail("pas de nombre");
  return 7;
}

Status step(bool ok, std::string* trail) {
  *trail += ok ? "ok " : "fail ";
  if (!ok) return fail("étape impossible");
  return {};
}

Result<int> doubled(bool ok) {
  const int value = KIVORA_TRY(number(ok));
  return value * 2;
}

Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return fail("rien à prendre");
  return std::make_unique<int>(3);
}

Result<int> taken(bool ok) {
  // A value that cannot be copied is moved out of the temporary result.
  const std::unique_ptr<int> value = KIVORA_TRY(owned(ok));
  return *value + 1;
}

Status steps(bool first, bool second, std::string* trail) {
  KIVORA_TRY(step(first, trail));
  KIVORA_TRY(step(second, trail));
  *trail += "done";
  return {};
}

Result<int> checked_in_place(const Result<Counted>& named) {
  KIVORA_TRY(named);
  return *named->copies;
}

TEST(KivoraTry, YieldsTheValueOrLeavesWithTheError) {
  ASSERT_TRUE(doubled(true));
  EXPECT_EQ(*doubled(true), 14);
  ASSERT_FALSE(doubled(false));
  EXPECT_EQ(doubled(false).error(), "pas de nombre");

  ASSERT_TRUE(taken(true));
  EXPECT_EQ(*taken(true), 4);
  EXPECT_EQ(taken(false).error(), "rien à prendre");
}

TEST(KivoraTry, StopsAtTheFirstFailingStatus) {
  const struct {
    bool first;
    bool second;
    std::string trail;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {true, true, "ok ok done", nullptr},
      {true, false, "ok fail ", "étape impossible"},
      {false, true, "fail ", "étape impossible"},
  };
  for (const auto& c : cases) {
    std::string trail;
    const Status status = steps(c.first, c.second, &trail);
    EXPECT_EQ(trail, c.trail);
    EXPECT_EQ(status.has_value(), c.error == nullptr) << c.trail;
    if (c.error != nullptr && !status) {
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

TEST(KivoraTry, ChecksANamedResultWithoutCopyingIt) {
  int copies = 0;
  const Result<Counted> named = Counted(&copies);
  const Result<int> answer = checked_in_place(named);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 0) << "the named result was copied";

  const Result<Counted> failed = fail("introuvable");
  const Result<int> passed_on = checked_in_place(failed);
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error(), "introuvable");
  EXPECT_EQ(failed.error(), "introuvable") << "the named result keeps its error";
}

}  // namespace
}  // namespace kivora
