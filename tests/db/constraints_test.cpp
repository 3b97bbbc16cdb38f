// Values the tables refuse whoever writes them, named by the constraint that refuses them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pg.h"

namespace kivora::dbtest {
namespace {

// Keys of the brace placeholders in the seed and in every case, which fill is given along with the
// text. U owns the seeded game G and V is a second account, so a path that starts with {V}, or
// names a folder other than {U}/{G}, leaves the owner's own game folder.
const std::map<std::string, std::string> kIds = {
    {"U", "f0000000-0000-4000-8000-00000000000f"},
    {"V", "f1000000-0000-4000-8000-00000000000f"},
    {"G", "f2000000-0000-4000-8000-000000000001"},
};

// Seeds the rows that the duplicate cases collide with: G's slug jeu-000001, its first video path
// and U's consent. The cases themselves name tables without a schema.
const char* kSeed = R"sql(
insert into auth.users (id, email) values ('{U}', 'u@kivora.test'), ('{V}', 'v@kivora.test');
insert into public.games (id, developer_id, title, slug, status, published_at)
  values ('{G}', '{U}', 'Jeu', 'jeu-000001', 'approved', now());
insert into public.game_videos (game_id, storage_path) values ('{G}', '{U}/{G}/trailer-0-1.mp4');
insert into public.privacy_consents (user_id, policy_version) values ('{U}', '2026-11-22-draft');
)sql";

struct Case {
  // Label printed with a failure.
  const char* what;
  // One statement with placeholders. A multi-row insert counts as one case, so the two long slugs
  // are checked against each other inside one statement.
  const char* sql;
  // Compared with the constraint name the failure reports, so a refusal by a different constraint
  // also fails the case.
  const char* refused_by;  // the violated constraint, or "" when the row is stored
};

// One case per line.
// clang-format off
const Case kCases[] = {
    {"an icon picture", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'icon', '{U}/{G}/p')", ""},
    {"a cover picture", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'cover', '{U}/{G}/p')", ""},
    {"a banner picture", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'banner', '{U}/{G}/p')", ""},
    {"a screenshot", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'screenshot', '{U}/{G}/p')", ""},
    {"a picture of an unknown type", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'poster', '{U}/{G}/p')", "game_images_image_type_check"},
    {"a picture type in capitals", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'Icon', '{U}/{G}/p')", "game_images_image_type_check"},
    {"a picture of another game's folder", "insert into game_images (game_id, image_type, storage_path) values ('{G}', 'icon', '{V}/{G}/p')", "game_images_storage_path_check"},
    {"a video of another game's folder", "insert into game_videos (game_id, storage_path) values ('{G}', '{U}/{U}/trailer-2-1.mp4')", "game_videos_storage_path_check"},
    {"a second game with the same slug", "insert into games (developer_id, title, slug) values ('{V}', 'Jeu', 'jeu-000001')", "games_slug_key"},
    {"a second game installed into the same folder", "insert into games (developer_id, title, slug) values ('{V}', 'Jeu', 'jeu.-000001')", "games_install_folder_key"},
    {"two games whose slugs agree in their first 64 characters", "insert into games (developer_id, title, slug) values ('{V}', 'Long', repeat('a', 64) || '-1'), ('{V}', 'Long', repeat('a', 64) || '-2')", "games_install_folder_key"},
    {"a game with its own slug", "insert into games (developer_id, title, slug) values ('{V}', 'Jeu', 'jeu-000002')", ""},
    {"a build path in the game's folder", "update games set build_path = '{U}/{G}/build-1.zip' where id = '{G}'", ""},
    {"a build path in another account's folder", "update games set build_path = '{V}/{G}/build-1.zip' where id = '{G}'", "games_file_paths_check"},
    {"a banner path in another game's folder", "update games set banner_path = '{U}/{V}/banner-0-1.png' where id = '{G}'", "games_file_paths_check"},
    {"a build digest in lower-case hex", "update games set build_sha256 = repeat('0f', 32) where id = '{G}'", ""},
    {"a build digest in capitals", "update games set build_sha256 = repeat('0F', 32) where id = '{G}'", "games_build_sha256_check"},
    {"a build digest one digit short", "update games set build_sha256 = left(repeat('0f', 32), 63) where id = '{G}'", "games_build_sha256_check"},
    {"a view event", "insert into game_events (game_id, event_type) values ('{G}', 'view')", ""},
    {"a download event", "insert into game_events (game_id, event_type) values ('{G}', 'download')", ""},
    {"an install event", "insert into game_events (game_id, event_type) values ('{G}', 'install')", ""},
    {"a play event", "insert into game_events (game_id, event_type) values ('{G}', 'play')", ""},
    {"an event of an unknown type", "insert into game_events (game_id, event_type) values ('{G}', 'like')", "game_events_event_type_check"},
    {"a second video row for a stored video", "insert into game_videos (game_id, storage_path) values ('{G}', '{U}/{G}/trailer-0-1.mp4')", "game_videos_storage_path_key"},
    {"a video row for another file", "insert into game_videos (game_id, storage_path) values ('{G}', '{U}/{G}/trailer-1-1.mp4')", ""},
    {"a second consent to the same version", "insert into privacy_consents (user_id, policy_version) values ('{U}', '2026-11-22-draft')", "privacy_consents_user_id_policy_version_key"},
    {"a consent to another version", "insert into privacy_consents (user_id, policy_version) values ('{U}', '2027-01-01')", ""},
    {"another account's consent to the same version", "insert into privacy_consents (user_id, policy_version) values ('{V}', '2026-11-22-draft')", ""},
    {"a game status outside the four", "update games set status = 'published' where id = '{G}'", "games_status_check"},
    {"a second account with the same address in other letters", "insert into auth.users (email) values ('U@Kivora.TEST')", "users_email_key"},
};
// clang-format on

TEST(Constraints, TablesRefuseInvalidRowsByName) {
  Cluster::create_database("constraints");
  // Applied twice, so every checked constraint must still be in place after the scripts run a
  // second time.
  Cluster::apply("constraints", /*twice=*/true);
  Connection owner(Cluster::conninfo("constraints"));
  // Every case depends on these rows, so the test stops here if seeding fails.
  ASSERT_TRUE(owner.run(fill(kSeed, kIds)).ok);

  // Cases run in order, but each is rolled back, so none sees another's rows. The build path and
  // banner path updates both start from G's seeded row, and jeu-000002 is never stored when later
  // cases run.
  for (const Case& c : kCases) {
    owner.run("begin");
    Outcome outcome = owner.run(fill(c.sql, kIds));
    // Ends the transaction whether the statement succeeded or failed, keeping the seed as it was
    // for the next case.
    owner.run("rollback");
    // An empty name means the row must be stored; only its first character is checked.
    if (*c.refused_by == '\0') {
      EXPECT_TRUE(outcome.ok) << c.what << " is stored, got " << outcome.describe();
    } else {
      // Only the named constraint passes the case. 'jeu.-000001' differs from the seeded slug, so
      // games_slug_key lets it through and games_install_folder_key is expected. Two slugs of 64
      // 'a' followed by -1 and -2 differ only after their 64th character and are expected to clash
      // on that same key.
      EXPECT_EQ(outcome.constraint, c.refused_by) << c.what << ": " << outcome.describe();
    }
  }
}

}  // namespace
}  // namespace kivora::dbtest
