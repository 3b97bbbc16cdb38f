// The pure parts of progress reports and of resuming downloads.

#include <gtest/gtest.h>

#include "games/install_progress.h"
#include "games/resume.h"

namespace kivora::games {
namespace {

using Phase = InstallProgress::Phase;

// The rows run in order against one pacer, so each verdict depends on the rows before it. The 100
// ms interval counts from the last report let through, not from the last one asked about: at 99 ms
// the last pass was at 0, so the report is refused; at 100 ms it passes, and at 150 ms only 50 ms
// have gone by. A report with done equal to total passes only once per phase.
TEST(ProgressPacer, LetsThroughFirstAndLastOfEachPhaseAndTenASecondBetween) {
  const struct {
    int at_ms;
    InstallProgress progress;
    bool due;
  } steps[] = {
      {0, {Phase::download, 0, 1000}, true},        // first of the phase
      {50, {Phase::download, 100, 1000}, false},    // too soon
      {99, {Phase::download, 200, 1000}, false},    // still too soon
      {100, {Phase::download, 300, 1000}, true},    // an interval after the last one let through
      {150, {Phase::download, 999, 1000}, false},   // too soon
      {160, {Phase::download, 1000, 1000}, true},   // the last of the phase, however soon
      {170, {Phase::download, 1000, 1000}, false},  // the same again
      {171, {Phase::unpack, 0, 3}, true},           // first of the next phase
      {172, {Phase::unpack, 1, 3}, false},         {173, {Phase::unpack, 3, 3}, true},
  };
  ProgressPacer pacer(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::time_point();
  for (const auto& step : steps) {
    EXPECT_EQ(pacer.due(step.progress, start + std::chrono::milliseconds(step.at_ms)), step.due)
        << step.at_ms << " ms";
  }

  // Without a known total there is no last report to force.
  ProgressPacer unknown(std::chrono::milliseconds(100));
  // With no total, the first report of a phase is still due, but a second one at the same instant
  // is refused, because no report can count as the last.
  EXPECT_TRUE(unknown.due({Phase::download, 0, std::nullopt}, start));
  EXPECT_FALSE(unknown.due({Phase::download, 10, std::nullopt}, start));
}

// Rounding down keeps 100 for a finished phase: 2'499'999'999 of 2'500'000'000 is just under 100%
// and gives 99. A zero total counts as complete, and an unknown total gives no percent at all.
TEST(PercentOf, RoundsDownSoThatOnlyTheWholeIsAHundred) {
  const struct {
    InstallProgress progress;
    std::optional<unsigned> percent;
  } cases[] = {
      {{Phase::download, 0, 1000}, 0U},
      {{Phase::download, 425, 1000}, 42U},
      {{Phase::download, 2'499'999'999, 2'500'000'000}, 99U},
      {{Phase::download, 2'500'000'000, 2'500'000'000}, 100U},
      {{Phase::unpack, 0, 0}, 100U},
      {{Phase::download, 5, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_of(c.progress), c.percent) << c.progress.done;
}

// Only a complete "bytes first-last/total" form with first ≤ last < total is accepted. The
// unsatisfied '*' form, an unknown total, a range reaching the total, a reversed range, another
// unit, a sign, a trailing space and empty text are all refused.
TEST(ParseContentRange, ReadsOnlyAWholeSatisfiedRange) {
  const struct {
    std::string header;
    std::optional<std::uint64_t> first;  // nullopt: refused
    std::uint64_t last = 0;
    std::uint64_t total = 0;
  } cases[] = {
      {"bytes 100-999/1000", 100, 999, 1000},
      {"bytes 0-0/1", 0, 0, 1},
      {"bytes 0-2499999999/2500000000", 0, 2'499'999'999, 2'500'000'000},
      {"bytes */1000", std::nullopt},
      {"bytes 100-999/*", std::nullopt},
      {"bytes 100-1000/1000", std::nullopt},
      {"bytes 500-100/1000", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes 1-2/3 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ContentRange> range = parse_content_range(c.header);
    // ASSERT ends the test on a mismatch, so *c.first below is read only when both sides agree
    // that a range exists.
    ASSERT_EQ(range.has_value(), c.first.has_value()) << c.header;
    if (!range) continue;
    EXPECT_EQ(range->first, *c.first) << c.header;
    EXPECT_EQ(range->last, c.last) << c.header;
    EXPECT_EQ(range->total, c.total) << c.header;
  }
}

// A quoted strong tag is used as it is. A weak (W/) or unquoted tag is never used, and
// Last-Modified is the fallback: W/"v1" with a date yields the date, and with no date it yields an
// empty validator.
TEST(RangeValidator, PrefersAStrongEtagAndNeverAWeakOne) {
  const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
  const struct {
    std::string etag;
    std::string last_modified;
    std::string validator;
  } cases[] = {
      {"\"v1\"", date, "\"v1\""}, {"W/\"v1\"", date, date},
      {"W/\"v1\"", "", ""},       {"v1", "", ""},  // not a quoted entity tag
      {"", date, date},           {"", "", ""},
  };
  for (const auto& c : cases) {
    platform::ResponseHead head;
    head.etag = c.etag;
    head.last_modified = c.last_modified;
    EXPECT_EQ(range_validator(head), c.validator) << c.etag << " / " << c.last_modified;
  }
}

TEST(ResumeRecord, ReadsBackWhatItWritesAndNothingIncomplete) {
  const ResumeRecord record{"https://host:443/storage/v1/object/sign/b/u/g/build.zip", "\"e\"",
                            2'500'000'000};
  EXPECT_EQ(parse_resume_record(format_resume_record(record)), record);
  EXPECT_EQ(object_of({"https", "host", "443", "/storage/v1/object/sign/b/u/g/build.zip"}),
            record.object);
  // Each text lacks something the parser requires: a size, a non-empty validator, a size above
  // zero, a string object, a JSON object rather than an array, or complete JSON.
  for (const std::string text :
       {R"({"object":"o","validator":"v"})", R"({"object":"o","validator":"","size":5})",
        R"({"object":"o","validator":"v","size":0})", R"({"object":"o","validator":"v","size":-5})",
        R"({"object":1,"validator":"v","size":5})", R"(["o","v",5])", "{", ""}) {
    EXPECT_FALSE(parse_resume_record(text)) << text;
  }
}

}  // namespace
}  // namespace kivora::games
