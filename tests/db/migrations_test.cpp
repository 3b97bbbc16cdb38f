// The schema scripts can run again without harm, and the feature migration upgrades a project
// whose studio directory was still a view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pg.h"

namespace kivora::dbtest {
namespace {

// Spliced after "in" in each catalog query below that is filtered by schema.
const char* kSchemas = "('public', 'auth', 'storage', 'private')";

// Everything the scripts define, one line per item; privileges sorted so that their order of
// granting does not count.
std::vector<std::string> schema_of(Connection& db) {
  // Held as a std::string so that each raw literal plus in concatenates.
  std::string in = kSchemas;
  // Each union arm turns one kind of catalog item into a text line. ACL entries are sorted inside
  // each line and all lines are sorted at the end, so two databases with the same items give equal
  // vectors whatever their creation order. Policies, triggers and default grants are read without
  // the schema filter, and storage bucket rows are included as items too.
  return db.column(R"sql(
    select line from (
      select 'column ' || table_schema || '.' || table_name || '.' || column_name || ' ' ||
             data_type || ' ' || is_nullable || ' ' || coalesce(column_default, '') as line
        from information_schema.columns where table_schema in )sql" +
                   in + R"sql(
      union all
      select 'relation ' || c.oid::regclass || ' ' || c.relkind::text || ' rls=' || c.relrowsecurity ||
             ' ' || coalesce((select string_agg(a::text, ',' order by a::text) from unnest(c.relacl) a), '')
        from pg_class c where c.relnamespace::regnamespace::text in )sql" +
                   in + R"sql(
      union all
      select 'column grant ' || a.attrelid::regclass || '.' || a.attname || ' ' ||
             (select string_agg(x::text, ',' order by x::text) from unnest(a.attacl) x)
        from pg_attribute a join pg_class c on c.oid = a.attrelid
        where a.attacl is not null and c.relnamespace::regnamespace::text in )sql" +
                   in + R"sql(
      union all
      select 'constraint ' || conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid)
        from pg_constraint where connamespace::regnamespace::text in )sql" +
                   in + R"sql(
      union all
      select 'index ' || pg_get_indexdef(i.indexrelid)
        from pg_index i join pg_class c on c.oid = i.indrelid
        where c.relnamespace::regnamespace::text in )sql" +
                   in + R"sql(
      union all
      select 'policy ' || schemaname || '.' || tablename || ' "' || policyname || '" ' || permissive ||
             ' ' || roles::text || ' ' || cmd || ' using ' || coalesce(qual, '-') ||
             ' check ' || coalesce(with_check, '-')
        from pg_policies
      union all
      select 'trigger ' || pg_get_triggerdef(oid) from pg_trigger where not tgisinternal
      union all
      select 'function ' || pg_get_functiondef(p.oid) || ' ' ||
             coalesce((select string_agg(x::text, ',' order by x::text) from unnest(p.proacl) x), '')
        from pg_proc p where p.pronamespace::regnamespace::text in )sql" +
                   in + R"sql(
      union all
      select 'default grant ' || coalesce(defaclnamespace::regnamespace::text, '-') || ' ' ||
             defaclobjtype::text || ' ' ||
             (select string_agg(x::text, ',' order by x::text) from unnest(defaclacl) x)
        from pg_default_acl
      union all
      select 'bucket ' || (b.id, b.name, b.public, b.file_size_limit, b.allowed_mime_types)::text
        from storage.buckets b
    ) items order by line)sql");
}

// Tables whose rows are compared before and after a re-run; public_studios is among them so the
// directory contents count too.
const char* kTables[] = {"auth.users",
                         "public.profiles",
                         "public.games",
                         "public.game_images",
                         "public.game_videos",
                         "public.game_events",
                         "public.game_releases",
                         "public.privacy_consents",
                         "public.public_studios",
                         "storage.buckets",
                         "storage.objects"};

// Returns each row's text form prefixed by its table, sorted within each table, so equal contents
// give equal vectors.
std::vector<std::string> data_of(Connection& db) {
  std::vector<std::string> rows;
  for (const char* table : kTables) {
    for (auto& row :
         db.column(std::string("select t::text from ") + table + " t order by t::text")) {
      rows.push_back(std::string(table) + " " + row);
    }
  }
  return rows;
}

// The lines of `a` missing from `b`, for a readable failure.
std::string missing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string out;
  for (const auto& line : a) {
    // A line counts as present if any copy of it is in b, so a difference only in how often a line
    // repeats shows in neither list.
    if (std::find(b.begin(), b.end(), line) == b.end()) out += "\n  " + line;
  }
  return out;
}

const std::map<std::string, std::string> kIds = {
    {"C", "c0000000-0000-4000-8000-00000000000c"},  {"D", "d0000000-0000-4000-8000-00000000000d"},
    {"g1", "c1000000-0000-4000-8000-000000000001"}, {"g2", "c2000000-0000-4000-8000-000000000002"},
    {"g3", "d3000000-0000-4000-8000-000000000003"},
};

// C has two approved games, D one pending game.
const char* kCatalogue = R"sql(
insert into auth.users (id, email, raw_user_meta_data) values
  ('{C}', 'c@kivora.test', '{"display_name":"Chloé","studio_name":"Studio C"}'),
  ('{D}', 'd@kivora.test', '{"display_name":"David"}');
insert into public.games (id, developer_id, title, slug, status, published_at) values
  ('{g1}', '{C}', 'Premier', 'premier-000001', 'approved', '2026-11-20 10:00Z'),
  ('{g2}', '{C}', 'Second', 'second-000002', 'approved', '2026-11-21 11:00Z'),
  ('{g3}', '{D}', 'Troisième', 'troisieme-000003', 'pending', null);
insert into public.game_images (game_id, image_type, storage_path)
  values ('{g1}', 'icon', '{C}/{g1}/icon-0-1.png');
)sql";

TEST(Migrations, RunningThemAgainChangesNeitherSchemaNorData) {
  Cluster::create_database("applied_once");
  // The same scripts are applied once here and twice below, each to a fresh database, to compare
  // the schemas they leave.
  Cluster::apply("applied_once", /*twice=*/false);
  Cluster::create_database("applied_twice");
  Cluster::apply("applied_twice", /*twice=*/true);
  Connection once(Cluster::conninfo("applied_once"));
  Connection twice(Cluster::conninfo("applied_twice"));

  auto schema = schema_of(once);
  // Two empty lists would compare equal, so the catalog query must find over a hundred items
  // before the comparison means anything.
  ASSERT_GT(schema.size(), 100u);
  auto schema_after_second_run = schema_of(twice);
  // Vectors compare by order as well, which the sorting in schema_of allows for. On failure, the
  // differences in both directions are printed.
  EXPECT_TRUE(schema == schema_after_second_run)
      << "only after one run:" << missing(schema, schema_after_second_run)
      << "\nonly after two runs:" << missing(schema_after_second_run, schema);

  // A project in use: everything applied once more over its rows.
  ASSERT_TRUE(once.run(fill(kCatalogue, kIds)).ok);
  // Snapshot of the rows before the scripts run once more over them.
  auto data = data_of(once);
  Cluster::apply("applied_once", /*twice=*/false);
  auto data_after = data_of(once);
  EXPECT_TRUE(data == data_after) << "rows lost:" << missing(data, data_after)
                                  << "\nrows changed or added:" << missing(data_after, data);
  // Rows plus a re-run must still leave the schema that a single run left.
  EXPECT_TRUE(schema_of(once) == schema);
}

TEST(Migrations, FeatureMigrationReplacesTheDirectoryViewByAFilledTable) {
  Cluster::create_database("directory_view");
  // The project as it was before the feature migration, with its directory as a view.
  std::vector<std::string> platform;
  // The platform scripts set up the project before its own migrations. Directory iteration order
  // is unspecified, hence the sort before running them.
  for (const auto& file : std::filesystem::directory_iterator(
           std::string(std::getenv("KIVORA_SUPABASE_DIR")) + "/platform")) {
    platform.push_back("platform/" + file.path().filename().string());
  }
  std::sort(platform.begin(), platform.end());
  for (const auto& file : platform) Cluster::run_file("directory_view", file);
  // Only the two earlier migrations run, leaving out the feature migration under test.
  Cluster::run_file("directory_view", "migrations/20261121000000_base_schema.sql");
  Cluster::run_file("directory_view", "migrations/20261122_add_game_icon_support.sql");

  Connection db(Cluster::conninfo("directory_view"));
  ASSERT_TRUE(db.run(fill(kCatalogue, kIds)).ok);
  // A view over profiles with none of the directory's count columns, as the feature migration
  // finds it in such a project.
  ASSERT_TRUE(db.run("create view public.public_studios as"
                     " select id, display_name, studio_name from public.profiles")
                  .ok);

  // relkind is 'r' for an ordinary table and 'v' for a view.
  const std::string kind =
      "select c.relkind from pg_class c where c.oid = 'public.public_studios'::regclass";
  const std::string entries =
      "select id || ' ' || published_games || ' ' ||"
      " to_char(latest_release at time zone 'UTC', 'YYYY-MM-DD HH24:MI')"
      " from public.public_studios order by id";
  // Only C has approved games: two of them, with g2 published later. D's single game is pending,
  // so D has no entry.
  const std::vector<std::string> expected = {kIds.at("C") + " 2 2026-11-21 11:00"};

  // Run twice: the second run must find the table already in place and leave its entries as they
  // are.
  for (int run = 1; run <= 2; ++run) {
    Cluster::run_file("directory_view", "migrations/20261122_kivora_ultimate_features.sql");
    EXPECT_EQ(db.value(kind), "r") << "run " << run;
    EXPECT_EQ(db.column(entries), expected) << "run " << run;
  }

  // Visitors read the filled directory through its rule.
  Connection api(Cluster::conninfo("directory_view", "authenticator"));
  // Runs as anon through authenticator, with no user id.
  Outcome visible = run_as(api, {"anon", ""}, "select studio_name from public_studios");
  ASSERT_TRUE(visible.ok) << visible.describe();
  // D has no entry, so Studio C is the only row visible.
  EXPECT_EQ(visible.values, (std::vector<std::vector<std::string>>{{"Studio C"}}));
}

TEST(Migrations, OurMigrationsCarryExistingRowsOver) {
  Cluster::create_database("carried_over");
  std::vector<std::string> platform;
  for (const auto& file : std::filesystem::directory_iterator(
           std::string(std::getenv("KIVORA_SUPABASE_DIR")) + "/platform")) {
    platform.push_back("platform/" + file.path().filename().string());
  }
  std::sort(platform.begin(), platform.end());
  for (const auto& file : platform) Cluster::run_file("carried_over", file);
  // The schema as the three migrations leave it, before the rows below are written.
  for (const char* file : {"migrations/20261121000000_base_schema.sql",
                           "migrations/20261122_add_game_icon_support.sql",
                           "migrations/20261122_kivora_ultimate_features.sql"}) {
    Cluster::run_file("carried_over", file);
  }
  // Rows written before: two games installed into one folder, private notes in the game row,
  // an approved game naming another game's build, and builds in their own game's folder.
  Connection db(Cluster::conninfo("carried_over"));
  ASSERT_TRUE(db.run(fill(kCatalogue, kIds)).ok);
  // Writes rows directly: slugs for g1 and g2 that the test expects to share an install folder,
  // notes in g1's row, and g2 pointing at g3's build. It also puts g1's build in its own folder
  // with a size of 7 in the storage metadata, and gives g3 a version with surrounding whitespace.
  ASSERT_TRUE(db.run(fill(R"sql(
    update public.games set slug = 'premier-000001', developer_notes = 'Notes de C',
                            created_at = '2026-11-19Z' where id = '{g1}';
    update public.games set slug = 'premier-000001!', created_at = '2026-11-20Z' where id = '{g2}';
    update public.games set build_path = '{D}/{g3}/build-1.zip' where id = '{g2}';
    insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{D}/{g3}/build-1.zip', '{D}');
    update public.games set build_path = '{C}/{g1}/build-1.zip' where id = '{g1}';
    insert into storage.objects (bucket_id, name, owner, metadata, version)
      values ('game-builds', '{C}/{g1}/build-1.zip', '{C}', '{"size":7}', gen_random_uuid()::text);
    update public.games set build_path = '{D}/{g3}/build-1.zip', version = E'  2.0 bêta\t' where id = '{g3}';
  )sql",
                          kIds))
                  .ok);

  // The scripts are applied twice over these rows.
  Cluster::apply("carried_over", /*twice=*/true);
  EXPECT_EQ(db.value(fill("select slug from public.games where id = '{g1}'", kIds)),
            "premier-000001");
  // g2, created after g1, is the one renamed: the first eight characters of its id are appended to
  // its slug.
  EXPECT_EQ(db.value(fill("select slug from public.games where id = '{g2}'", kIds)),
            "premier-000001-c2000000");
  // The notes leave the game row and move to game_private_notes.
  EXPECT_EQ(db.value(fill("select developer_notes from public.games where id = '{g1}'", kIds)), "");
  EXPECT_EQ(
      db.value(fill("select developer_notes from public.game_private_notes where game_id = '{g1}'",
                    kIds)),
      "Notes de C");
  // The bucket's allowed types are expected to be exactly these three, in this order.
  EXPECT_EQ(db.value("select array_to_string(allowed_mime_types, ',') from storage.buckets where "
                     "id = 'game-builds'"),
            "application/zip,application/x-zip-compressed,application/octet-stream");
  // Each game with a build in its own folder got one release, and shows it.
  EXPECT_EQ(db.column(fill(R"sql(
    select r.game_id || ' ' || r.version || ' ' || r.status || ' ' || r.build_path || ' ' ||
           coalesce(r.build_size::text, '-') || ' ' || (g.current_release_id is not distinct from r.id) || ' ' ||
           g.version || ' ' || coalesce(to_char(g.released_at at time zone 'UTC', 'YYYY-MM-DD HH24:MI'), '-')
    from public.game_releases r join public.games g on g.id = r.game_id order by r.game_id)sql",
                           kIds)),
            (std::vector<std::string>{
                fill("{g1} 1.0 approved {C}/{g1}/build-1.zip 7 true 1.0 2026-11-20 10:00", kIds),
                fill("{g3} 2.0 bêta pending {D}/{g3}/build-1.zip - false 2.0 bêta -", kIds)}));
  Connection api(Cluster::conninfo("carried_over", "authenticator"));
  // An anonymous read of g3's build, which the pending g3 and g2's build path both name.
  Outcome build =
      run_as(api, {"anon", ""},
             fill("select id from storage.objects where name = '{D}/{g3}/build-1.zip'", kIds));
  ASSERT_TRUE(build.ok) << build.describe();
  // The query succeeds but returns no row.
  EXPECT_EQ(build.rows, 0) << "a build of a pending game stays private whoever names it";
}

}  // namespace
}  // namespace kivora::dbtest
