// The access matrix: authenticate as a visitor, creator A, creator B or an administrator, try one
// statement as the API would run it, and expect it allowed or refused. Every case runs in its own
// rolled-back transaction against the same seeded catalogue.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pg.h"

namespace kivora::dbtest {
namespace {

// The four callers a case can run as. caller() turns each into a database role and an account id,
// and name() turns each into the subject of a failure message. CreatorA and CreatorB stand for the
// seeded accounts under the keys A and B, which between them own every seeded game. Admin stands
// for account M, which owns no game and is the only profile the seed sets to role admin. A new
// enumerator needs a branch in both switches below; otherwise its cases print "?" and run with an
// empty Caller.
enum class Who { Anon, CreatorA, CreatorB, Admin };
// Invalid: refused whoever asks, by a check of the data itself (a check or a limit).
enum class Expect { Allowed, Refused, Invalid };

// One row of the access matrix: who runs which statement, and which verdict the test demands. Each
// verdict is judged against the seed alone, so a case that needs an earlier state builds it in its
// own text. For example, the cases that send another release of A_live first delete the pending
// R_A11. With R_A11 still waiting, the same insert must end as invalid, as "send a second release
// while one waits" shows.
struct Case {
  // Picks both the database role and the account id the statement runs under. CreatorA and
  // CreatorB share a role and differ only by id, so their paired cases show that ownership, not
  // the role, decides.
  Who who;
  // A verb phrase that completes "may" or "may not" after the caller's label in failure messages.
  // For example, "approve an own game" run as CreatorA reports "creator A may not approve an own
  // game, got ...". It only labels the case and is never executed.
  const char* attempt;
  // Statement text with {key} placeholders that fill() resolves through kIds, the same map the
  // seed is filled with, so {A_pending} in a case names the game the seed inserted. Several
  // statements may be joined by semicolons. Those that end in a select use it to test the state
  // the writes leave, such as a rejected game sent back to pending still carrying its rejection
  // reason.
  const char* sql;
  // The verdict to meet. Allowed needs success with a non-zero row count. Refused accepts success
  // with no rows, or a privilege error. Invalid accepts only the three data-check states, so it
  // needs a caller whom the rules would otherwise let through; a plain refusal makes an Invalid
  // case fail.
  Expect expect;
};

// Ids of the seeded accounts and games; {A}/{A_pending}/... in the cases below.
const std::map<std::string, std::string> kIds = {
    {"A", "a0000000-0000-4000-8000-00000000000a"},
    {"B", "b0000000-0000-4000-8000-00000000000b"},
    {"M", "e0000000-0000-4000-8000-00000000000e"},
    {"A_pending", "a1000000-0000-4000-8000-000000000001"},
    {"A_approved", "a2000000-0000-4000-8000-000000000002"},
    {"A_rejected", "a3000000-0000-4000-8000-000000000003"},
    {"B_pending", "b1000000-0000-4000-8000-000000000001"},
    {"B_approved", "b2000000-0000-4000-8000-000000000002"},
    {"B_legacy", "b3000000-0000-4000-8000-000000000003"},
    {"A_live", "a4000000-0000-4000-8000-000000000004"},
    {"R_A09", "a4000000-0000-4000-8000-0000000000a9"},
    {"R_A10", "a4000000-0000-4000-8000-0000000000b0"},
    {"R_A105", "a4000000-0000-4000-8000-0000000000b5"},
    {"R_A11", "a4000000-0000-4000-8000-0000000000b1"},
    {"R_B1", "b1000000-0000-4000-8000-0000000000b1"},
    {"R_AR", "a3000000-0000-4000-8000-0000000000b0"},
    // A release's manifest: two files, the program first.
    {"MANIFEST",
     R"({"files":[{"path":"bin/Jeu.exe","size":3,"sha256":"2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},{"path":"LISEZMOI.txt","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})"},
};

// Creators A and B each have a pending and an approved game (A also a rejected one); M is an
// administrator without games. Each game has a cover, a video, a build and their stored files.
const char* kSeed = R"sql(
insert into auth.users (id, email, raw_user_meta_data) values
  ('{A}', 'a@kivora.test', '{"display_name":"Alice","studio_name":"Studio A"}'),
  ('{B}', 'b@kivora.test', '{"display_name":"Bruno","studio_name":"Studio B"}'),
  ('{M}', 'm@kivora.test', '{"display_name":"Modération"}');
update public.profiles set role = 'admin' where id = '{M}';

insert into public.games (id, developer_id, title, slug, status, published_at, rejection_reason) values
  ('{A_pending}', '{A}', 'A en attente', 'a-en-attente-000001', 'pending', null, null),
  ('{A_approved}', '{A}', 'A publié', 'a-publie-000002', 'approved', '2026-11-23 10:00Z', null),
  ('{A_rejected}', '{A}', 'A refusé', 'a-refuse-000003', 'rejected', null, 'Visuels manquants'),
  ('{B_pending}', '{B}', 'B en attente', 'b-en-attente-000004', 'pending', null, null),
  ('{B_approved}', '{B}', 'B publié', 'b-publie-000005', 'approved', '2026-11-24 10:00Z', null);

create temporary table seeded (game uuid, developer uuid);
insert into seeded values ('{A_pending}', '{A}'), ('{A_approved}', '{A}'), ('{A_rejected}', '{A}'),
                          ('{B_pending}', '{B}'), ('{B_approved}', '{B}');

update public.games g set cover_path = s.developer || '/' || s.game || '/cover-0-1.png',
                          build_path = s.developer || '/' || s.game || '/build-1.zip'
from seeded s where g.id = s.game;
insert into public.game_images (game_id, image_type, storage_path)
  select game, 'cover', developer || '/' || game || '/cover-0-1.png' from seeded;
insert into public.game_videos (game_id, storage_path)
  select game, developer || '/' || game || '/trailer-0-1.mp4' from seeded;
insert into storage.objects (bucket_id, name, owner)
  select 'game-media', developer || '/' || game || '/cover-0-1.png', developer from seeded
  union all
  select 'game-builds', developer || '/' || game || '/build-1.zip', developer from seeded
  union all
  select 'game-videos', developer || '/' || game || '/trailer-0-1.mp4', developer from seeded;
insert into public.game_events (game_id, event_type) values
  ('{A_approved}', 'view'), ('{A_approved}', 'install'), ('{B_approved}', 'view');
insert into public.privacy_consents (user_id, policy_version) values
  ('{A}', '2026-11-01'), ('{B}', '2026-11-01');
update public.games set developer_notes = 'Notes privées de A' where id in ('{A_pending}', '{A_approved}');

-- An approved game of B whose build path, written before paths were checked, names A's
-- unreviewed build.
insert into public.games (id, developer_id, title, slug, status, published_at)
  values ('{B_legacy}', '{B}', 'B ancien', 'b-ancien-000006', 'approved', '2026-11-20 10:00Z');
alter table public.games disable trigger check_game_file_paths;
update public.games set build_path = '{A}/{A_pending}/build-1.zip' where id = '{B_legacy}';
alter table public.games enable trigger check_game_file_paths;

-- Releases. A's live game has shipped 0.9 and 1.0 (its current release), had 1.0.5 refused and
-- waits for the review of 1.1; A's refused game keeps the release it was live with; B's pending
-- game waits with its first release. Every build is
-- stored with its size; A has also stored builds for releases it has not sent yet.
insert into public.games (id, developer_id, title, slug, status, published_at)
  values ('{A_live}', '{A}', 'A en ligne', 'a-en-ligne-000007', 'approved', '2026-11-25 10:00Z');
insert into storage.objects (bucket_id, name, owner, version, metadata)
  select 'game-builds', '{A}/{A_live}/' || file, '{A}'::uuid, gen_random_uuid()::text, '{"size":10}'::jsonb
  from unnest(array['build-0.zip', 'build-1.zip', 'build-r.zip', 'build-2.zip', 'build-3.zip']) file
  union all
  select 'game-builds', '{A}/{A_approved}/build-5.zip', '{A}', gen_random_uuid()::text, '{"size":10}';
insert into public.game_releases (id, game_id, version, notes, build_path, build_sha256, build_size,
                                  manifest, manifest_sha256, launch_path, status, approved_sha256,
                                  rejection_reason, created_at, reviewed_at) values
  ('{R_A09}', '{A_live}', '0.9', '', '{A}/{A_live}/build-0.zip', repeat('09', 32), 10, null, null, null,
   'approved', repeat('09', 32), null, '2026-11-25 10:00Z', '2026-11-25 10:00Z'),
  ('{R_A10}', '{A_live}', '1.0', 'Première version publique', '{A}/{A_live}/build-1.zip', repeat('10', 32), 10,
   '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe',
   'approved', repeat('10', 32), null, '2026-11-26 10:00Z', '2026-11-26 12:00Z'),
  ('{R_A105}', '{A_live}', '1.0.5', '', '{A}/{A_live}/build-r.zip', repeat('15', 32), 10, null, null, null,
   'rejected', null, 'Plante au lancement', '2026-11-27 10:00Z', '2026-11-27 12:00Z'),
  ('{R_A11}', '{A_live}', '1.1', 'Nouveaux niveaux', '{A}/{A_live}/build-2.zip', repeat('11', 32), 10,
   '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe',
   'pending', null, null, '2026-11-28 10:00Z', null),
  ('{R_B1}', '{B_pending}', '1.0', '', '{B}/{B_pending}/build-1.zip', repeat('b1', 32), null, null, null, null,
   'pending', null, null, '2026-11-24 10:00Z', null),
  ('{R_AR}', '{A_rejected}', '1.0', '', '{A}/{A_rejected}/build-1.zip', repeat('a3', 32), null, null, null, null,
   'approved', repeat('a3', 32), null, '2026-11-23 10:00Z', '2026-11-23 12:00Z');
)sql";

// One case per line.
// clang-format off
const Case kCases[] = {
    // Games: visitors see approved games; creators their own; only administrators moderate.
    {Who::Anon, "read an approved game", "select id from games where id = '{A_approved}'", Expect::Allowed},
    {Who::Anon, "read a pending game", "select id from games where id = '{A_pending}'", Expect::Refused},
    {Who::Anon, "submit a game", "insert into games (developer_id, title, slug) values ('{A}', 'X', 'x-000001')", Expect::Refused},
    {Who::Anon, "change the build of an approved game", "update games set build_path = 'x.zip' where id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "read all own games whatever their status", "select 1 from games where developer_id = '{A}' having count(*) = 4", Expect::Allowed},
    {Who::CreatorA, "read another creator's pending game", "select id from games where id = '{B_pending}'", Expect::Refused},
    {Who::CreatorA, "read another creator's approved game", "select id from games where id = '{B_approved}'", Expect::Allowed},
    {Who::CreatorB, "read creator A's rejected game", "select id from games where id = '{A_rejected}'", Expect::Refused},
    {Who::CreatorA, "submit a pending game and read it back", "insert into games (developer_id, title, slug, status) values ('{A}', 'Nouveau', 'nouveau-000010', 'pending') returning id, status", Expect::Allowed},
    {Who::CreatorA, "submit a game in another creator's name", "insert into games (developer_id, title, slug, status) values ('{B}', 'Nouveau', 'nouveau-000011', 'pending')", Expect::Refused},
    {Who::CreatorA, "submit a game already approved", "insert into games (developer_id, title, slug, status) values ('{A}', 'Nouveau', 'nouveau-000012', 'approved')", Expect::Refused},
    {Who::CreatorA, "submit a game already featured", "insert into games (developer_id, title, slug, featured) values ('{A}', 'Nouveau', 'nouveau-000013', true)", Expect::Refused},
    {Who::CreatorA, "submit a game already published", "insert into games (developer_id, title, slug, published_at) values ('{A}', 'Nouveau', 'nouveau-000014', now())", Expect::Refused},
    {Who::CreatorA, "set the file paths of an own pending game", "update games set icon_path = '{A}/{A_pending}/icon-0-2.png', cover_path = '{A}/{A_pending}/cover-0-2.png', banner_path = '{A}/{A_pending}/banner-0-2.png' where id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "write the build path of an own pending game itself", "update games set build_path = '{A}/{A_pending}/build-2.zip' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "set the build path of an own rejected game itself", "update games set build_path = '{A}/{A_rejected}/build-2.zip' where id = '{A_rejected}'", Expect::Refused},
    {Who::CreatorA, "set the build path of an own approved game", "update games set build_path = '{A}/{A_approved}/build-2.zip' where id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "set the build path of another creator's pending game", "update games set build_path = '{A}/{A_pending}/build-1.zip' where id = '{B_pending}'", Expect::Refused},
    {Who::CreatorA, "approve an own game", "update games set status = 'approved', published_at = now() where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "withdraw an own pending game to draft", "update games set status = 'draft' where id = '{A_pending}' returning id", Expect::Allowed},
    {Who::CreatorA, "withdraw an own rejected game to draft, its reason kept", "update games set status = 'draft' where id = '{A_rejected}'; select id from games where id = '{A_rejected}' and status = 'draft' and rejection_reason = 'Visuels manquants'", Expect::Allowed},
    {Who::CreatorA, "send an own rejected game again, its reason kept for the moderator", "update games set status = 'pending' where id = '{A_rejected}'; select id from games where id = '{A_rejected}' and status = 'pending' and rejection_reason = 'Visuels manquants'", Expect::Allowed},
    {Who::CreatorA, "send an own withdrawn game again", "update games set status = 'draft' where id = '{A_pending}'; update games set status = 'pending' where id = '{A_pending}' returning id", Expect::Allowed},
    {Who::CreatorA, "refuse an own pending game", "update games set status = 'rejected' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "withdraw an own approved game to draft", "update games set status = 'draft' where id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "send an own approved game for review again", "update games set status = 'pending' where id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "withdraw another creator's pending game", "update games set status = 'draft' where id = '{B_pending}'", Expect::Refused},
    {Who::CreatorA, "send an own rejected game again with its reason cleared", "update games set status = 'pending', rejection_reason = null where id = '{A_rejected}'", Expect::Refused},
    {Who::CreatorA, "feature an own game", "update games set featured = true where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "date the publication of an own game", "update games set published_at = now() where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "clear the rejection reason of an own game", "update games set rejection_reason = null where id = '{A_rejected}'", Expect::Refused},
    {Who::CreatorA, "give an own game to another creator", "update games set developer_id = '{B}' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "delete an own pending game", "delete from games where id = '{A_pending}'", Expect::Refused},
    {Who::Admin, "read every game", "select 1 from games having count(*) = 7", Expect::Allowed},
    {Who::Admin, "approve a pending game", "update games set status = 'approved', published_at = now(), rejection_reason = null where id = '{B_pending}'", Expect::Allowed},
    {Who::Admin, "refuse an approved game with a reason", "update games set status = 'rejected', rejection_reason = 'Build invalide', published_at = null where id = '{B_approved}'", Expect::Allowed},
    {Who::Admin, "feature a game", "update games set featured = true where id = '{A_approved}'", Expect::Allowed},
    {Who::Admin, "give a game to another creator", "update games set developer_id = '{B}' where id = '{A_pending}'", Expect::Refused},
    {Who::Admin, "delete a game", "delete from games where id = '{B_pending}'", Expect::Allowed},
    {Who::CreatorA, "correct the descriptive fields of an own pending game", "update games set title = 'Nouveau titre', slug = 'nouveau-titre-000020', description = 'Texte', genre = 'Aventure', platforms = '{Windows}', version = '1.1', website_url = 'https://a.example' where id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "correct the title of an own rejected game", "update games set title = 'Corrigé' where id = '{A_rejected}'", Expect::Allowed},
    {Who::CreatorA, "correct the title of an own approved game", "update games set title = 'Autre' where id = '{A_approved}'", Expect::Refused},
    {Who::CreatorB, "correct the title of creator A's pending game", "update games set title = 'Autre' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "record the build with its digest in an own pending game itself", "update games set build_path = '{A}/{A_pending}/build-3.zip', build_sha256 = repeat('ab', 32) where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "record a build digest in an own approved game", "update games set build_sha256 = repeat('ab', 32) where id = '{A_approved}'", Expect::Refused},
    {Who::Anon, "read the build digest of an approved game", "select build_sha256 from games where id = '{A_approved}'", Expect::Allowed},

    // Paths: every file a game names lies in that game's own folder; builds only through releases.
    {Who::CreatorA, "point an own pending game at another creator's build", "update games set build_path = '{B}/{B_pending}/build-1.zip' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "point an own pending game at the build of another own game", "update games set build_path = '{A}/{A_approved}/build-1.zip' where id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "point an own pending game at a file outside any game", "update games set cover_path = '{A}/cover-0-1.png' where id = '{A_pending}'", Expect::Invalid},
    {Who::CreatorA, "point an own pending game at a file in a sub-folder", "update games set icon_path = '{A}/{A_pending}/x/icon-0-1.png' where id = '{A_pending}'", Expect::Invalid},
    {Who::CreatorA, "submit a game already pointing at another creator's build", "insert into games (developer_id, title, slug, status, build_path) values ('{A}', 'Nouveau', 'nouveau-000015', 'pending', '{B}/{B_pending}/build-1.zip')", Expect::Refused},
    {Who::CreatorA, "add a picture row naming another creator's file", "insert into game_images (game_id, image_type, storage_path) values ('{A_pending}', 'cover', '{B}/{B_pending}/cover-0-1.png')", Expect::Invalid},
    {Who::CreatorA, "add a video row naming another creator's file", "insert into game_videos (game_id, storage_path) values ('{A_pending}', '{B}/{B_pending}/trailer-0-1.mp4')", Expect::Invalid},
    {Who::Admin, "point a game at another game's build", "update games set build_path = '{B}/{B_approved}/build-1.zip' where id = '{A_approved}'", Expect::Refused},
    {Who::Anon, "download creator A's unreviewed build through an approved game of B that names it", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorB, "sign creator A's unreviewed build through an own approved game that names it", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},

    // Private notes: the owner and administrators read them; the game row never carries them.
    {Who::CreatorA, "read the notes of an own game", "select developer_notes from game_private_notes where game_id = '{A_pending}' and developer_notes = 'Notes privées de A'", Expect::Allowed},
    {Who::Admin, "read the notes of any game", "select developer_notes from game_private_notes where game_id = '{A_approved}'", Expect::Allowed},
    {Who::Anon, "read the notes of an approved game", "select developer_notes from game_private_notes where game_id = '{A_approved}'", Expect::Refused},
    {Who::CreatorB, "read the notes of creator A's approved game", "select developer_notes from game_private_notes where game_id = '{A_approved}'", Expect::Refused},
    {Who::Anon, "read the notes in an approved game's row", "select id from games where id = '{A_approved}' and developer_notes <> ''", Expect::Refused},
    {Who::CreatorA, "change the notes of an own pending game with the game", "update games set developer_notes = 'Nouvelles notes' where id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "write notes for another creator's game", "insert into game_private_notes (game_id, developer_notes) values ('{B_pending}', 'x')", Expect::Refused},
    {Who::CreatorB, "overwrite creator A's notes", "update game_private_notes set developer_notes = 'x' where game_id = '{A_pending}'", Expect::Refused},
    {Who::Admin, "rewrite a creator's notes", "update game_private_notes set developer_notes = 'x' where game_id = '{A_pending}'", Expect::Refused},

    // Profiles: names of published developers are public; each account edits its own public fields.
    {Who::Anon, "read the names of a published developer", "select display_name, studio_name from profiles where id = '{A}'", Expect::Allowed},
    {Who::Anon, "read the role of a published developer", "select role from profiles where id = '{A}'", Expect::Refused},
    {Who::Anon, "read the profile of an account without approved games", "select display_name from profiles where id = '{M}'", Expect::Refused},
    {Who::CreatorA, "read own profile", "select * from profiles where id = '{A}'", Expect::Allowed},
    {Who::CreatorA, "read the profile of an account without approved games", "select * from profiles where id = '{M}'", Expect::Refused},
    {Who::CreatorA, "edit own public fields", R"(update profiles set display_name = 'Alice L.', studio_name = 'Studio A', website_url = 'https://a.example', country = 'France', bio = 'Jeux de plateforme', social_links = '{"discord":"alice","youtube":""}' where id = '{A}')", Expect::Allowed},
    {Who::CreatorA, "make oneself administrator", "update profiles set role = 'admin' where id = '{A}'", Expect::Refused},
    {Who::CreatorA, "edit another account's profile", "update profiles set display_name = 'X' where id = '{B}'", Expect::Refused},
    {Who::CreatorA, "create a profile", "insert into profiles (id, display_name) values ('{A}', 'Double')", Expect::Refused},
    {Who::CreatorA, "delete own profile", "delete from profiles where id = '{A}'", Expect::Refused},
    {Who::Admin, "count every profile", "select 1 from profiles having count(*) = 3", Expect::Allowed},
    {Who::Admin, "promote another account", "update profiles set role = 'admin' where id = '{B}'", Expect::Refused},

    // Game pictures follow their game; after approval only administrators change them.
    {Who::Anon, "read the pictures of an approved game", "select id from game_images where game_id = '{A_approved}'", Expect::Allowed},
    {Who::Anon, "read the pictures of a pending game", "select id from game_images where game_id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "read the pictures of an own pending game", "select id from game_images where game_id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "read the pictures of another creator's pending game", "select id from game_images where game_id = '{B_pending}'", Expect::Refused},
    {Who::CreatorA, "add a picture to an own pending game", "insert into game_images (game_id, image_type, storage_path) values ('{A_pending}', 'screenshot', '{A}/{A_pending}/screenshot-0-2.png')", Expect::Allowed},
    {Who::CreatorA, "add a picture to an own approved game", "insert into game_images (game_id, image_type, storage_path) values ('{A_approved}', 'screenshot', '{A}/{A_approved}/screenshot-0-2.png')", Expect::Refused},
    {Who::CreatorA, "add a picture to another creator's game", "insert into game_images (game_id, image_type, storage_path) values ('{B_pending}', 'screenshot', '{B}/{B_pending}/screenshot-0-2.png')", Expect::Refused},
    {Who::CreatorA, "repoint a picture of an own approved game", "update game_images set storage_path = '{A}/x.png' where game_id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "delete a picture of an own approved game", "delete from game_images where game_id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "remove a picture of an own pending game", "delete from game_images where game_id = '{A_pending}' returning id", Expect::Allowed},
    {Who::CreatorB, "remove a picture of creator A's pending game", "delete from game_images where game_id = '{A_pending}' returning id", Expect::Refused},
    {Who::Anon, "add a picture", "insert into game_images (game_id, image_type, storage_path) values ('{A_approved}', 'cover', 'x.png')", Expect::Refused},
    {Who::Admin, "read the pictures of a pending game", "select id from game_images where game_id = '{B_pending}'", Expect::Allowed},
    {Who::Admin, "repoint a picture of an approved game", "update game_images set storage_path = '{A}/{A_approved}/cover-0-9.png' where game_id = '{A_approved}'", Expect::Allowed},

    // Game videos: managed by the creator until approval, then by administrators only.
    {Who::Anon, "read the videos of an approved game", "select id from game_videos where game_id = '{A_approved}'", Expect::Allowed},
    {Who::Anon, "read the videos of a pending game", "select id from game_videos where game_id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "read the videos of an own pending game", "select id from game_videos where game_id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorB, "read the videos of creator A's pending game", "select id from game_videos where game_id = '{A_pending}'", Expect::Refused},
    {Who::CreatorA, "add a video to an own pending game", "insert into game_videos (game_id, storage_path) values ('{A_pending}', '{A}/{A_pending}/trailer-1-2.mp4')", Expect::Allowed},
    {Who::CreatorA, "add a video to an own rejected game", "insert into game_videos (game_id, storage_path) values ('{A_rejected}', '{A}/{A_rejected}/trailer-1-2.mp4')", Expect::Allowed},
    {Who::CreatorA, "add a video to an own approved game", "insert into game_videos (game_id, storage_path) values ('{A_approved}', '{A}/{A_approved}/trailer-1-2.mp4')", Expect::Refused},
    {Who::CreatorA, "add a video to another creator's pending game", "insert into game_videos (game_id, storage_path) values ('{B_pending}', '{B}/{B_pending}/trailer-1-2.mp4')", Expect::Refused},
    {Who::CreatorA, "rename a video of an own pending game", "update game_videos set title = 'Bande-annonce' where game_id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "rename a video of an own approved game", "update game_videos set title = 'Autre' where game_id = '{A_approved}'", Expect::Refused},
    {Who::CreatorA, "move a pending game's video to an own approved game", "update game_videos set game_id = '{A_approved}' where game_id = '{A_pending}'", Expect::Invalid},
    {Who::CreatorA, "delete a video of an own pending game", "delete from game_videos where game_id = '{A_pending}'", Expect::Allowed},
    {Who::CreatorA, "delete a video of an own approved game", "delete from game_videos where game_id = '{A_approved}'", Expect::Refused},
    {Who::Anon, "add a video", "insert into game_videos (game_id, storage_path) values ('{A_approved}', 'x.mp4')", Expect::Refused},
    {Who::Admin, "add a video to an approved game", "insert into game_videos (game_id, storage_path) values ('{A_approved}', '{A}/{A_approved}/trailer-1-9.mp4')", Expect::Allowed},

    // Usage events: anyone records the four kinds for approved games; creators read their own.
    {Who::Anon, "record a view of an approved game", "insert into game_events (game_id, event_type) values ('{A_approved}', 'view')", Expect::Allowed},
    {Who::Anon, "record a download of an approved game", "insert into game_events (game_id, event_type) values ('{B_approved}', 'download')", Expect::Allowed},
    {Who::CreatorB, "record a launch of an approved game", "insert into game_events (game_id, event_type) values ('{A_approved}', 'play')", Expect::Allowed},
    {Who::Anon, "record a view of a pending game", "insert into game_events (game_id, event_type) values ('{A_pending}', 'view')", Expect::Refused},
    {Who::Anon, "record a backdated event", "insert into game_events (game_id, event_type, created_at) values ('{A_approved}', 'view', '2020-01-01Z')", Expect::Refused},
    {Who::Anon, "read usage events", "select id from game_events", Expect::Refused},
    {Who::CreatorA, "read the events of own games", "select 1 from game_events where game_id = '{A_approved}' having count(*) = 2", Expect::Allowed},
    {Who::CreatorA, "read the events of another creator's game", "select id from game_events where game_id = '{B_approved}'", Expect::Refused},
    {Who::CreatorA, "erase the events of own games", "delete from game_events where game_id = '{A_approved}'", Expect::Refused},
    {Who::Admin, "read the events of any game", "select id from game_events where game_id = '{B_approved}'", Expect::Allowed},
    {Who::Anon, "record 20 views at once", "insert into game_events (game_id, event_type) select '{A_approved}', 'view' from generate_series(1, 20)", Expect::Allowed},
    {Who::Anon, "record 21 views at once", "insert into game_events (game_id, event_type) select '{A_approved}', 'view' from generate_series(1, 21)", Expect::Invalid},

    // The studio directory is written by its synchronisation alone.
    {Who::Anon, "read a published studio", "select studio_name from public_studios where id = '{A}'", Expect::Allowed},
    {Who::CreatorA, "add a directory entry", "insert into public_studios (id, studio_name, published_games) values ('{M}', 'Faux', 1)", Expect::Refused},
    {Who::CreatorA, "inflate own studio's game count", "update public_studios set published_games = 99 where id = '{A}'", Expect::Refused},
    {Who::CreatorA, "delete own directory entry", "delete from public_studios where id = '{A}'", Expect::Refused},
    {Who::Admin, "edit a directory entry", "update public_studios set studio_name = 'X' where id = '{B}'", Expect::Refused},

    // Privacy consents are written by their owner only.
    {Who::CreatorA, "read own consents", "select id from privacy_consents where user_id = '{A}'", Expect::Allowed},
    {Who::CreatorA, "read another account's consents", "select id from privacy_consents where user_id = '{B}'", Expect::Refused},
    {Who::Admin, "read any account's consents", "select id from privacy_consents where user_id = '{A}'", Expect::Allowed},
    {Who::CreatorA, "record own consent", "insert into privacy_consents (user_id, policy_version, accepted_at) values ('{A}', '2026-11-22-draft', '2026-11-22T09:00:00.000Z')", Expect::Allowed},
    {Who::CreatorA, "record a consent for another account", "insert into privacy_consents (user_id, policy_version) values ('{B}', '2026-11-22-draft')", Expect::Refused},
    {Who::Anon, "record a consent", "insert into privacy_consents (user_id, policy_version) values ('{A}', '2026-11-22-draft')", Expect::Refused},
    {Who::CreatorA, "change the version of own consent", "update privacy_consents set policy_version = '2099-01-01' where user_id = '{A}'", Expect::Refused},
    {Who::CreatorA, "delete own consent", "delete from privacy_consents where user_id = '{A}'", Expect::Refused},

    // Pictures (game-media): uploaded once into an own unapproved game, never overwritten by creators.
    {Who::Anon, "upload a picture", "insert into storage.objects (bucket_id, name) values ('game-media', '{A}/{A_pending}/icon-0-2.png')", Expect::Refused},
    {Who::CreatorA, "upload a picture into an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/{A_pending}/icon-0-2.png', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload a picture under another account's folder", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{B}/{B_pending}/icon-0-2.png', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a picture into another creator's game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/{B_pending}/icon-0-2.png', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a picture into an own approved game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/{A_approved}/icon-0-2.png', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a picture outside any game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/avatar.png', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a picture into a folder that names no game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/not-a-game/icon-0-2.png', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a picture into an own pending game's id spelt in capitals", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/' || upper('{A_pending}') || '/icon-0-2.png', '{A}')", Expect::Refused},
    {Who::Admin, "upload a picture into a pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{B}/{B_pending}/icon-0-2.png', '{M}') returning id", Expect::Allowed},
    {Who::CreatorA, "overwrite a picture of an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-media', '{A}/{A_pending}/cover-0-1.png', '{A}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorA, "replace a picture of an own approved game", "update storage.objects set metadata = '{\"size\":1}' where bucket_id = 'game-media' and name = '{A}/{A_approved}/cover-0-1.png'", Expect::Refused},
    {Who::CreatorA, "delete a picture of an own approved game", "delete from storage.objects where bucket_id = 'game-media' and name = '{A}/{A_approved}/cover-0-1.png'", Expect::Refused},
    {Who::CreatorA, "list own pictures", "select name from storage.objects where bucket_id = 'game-media' and name like '{A}/%'", Expect::Allowed},
    {Who::CreatorB, "list creator A's pictures", "select name from storage.objects where bucket_id = 'game-media' and name like '{A}/%'", Expect::Refused},
    {Who::Admin, "replace a picture of an approved game", "update storage.objects set metadata = '{\"size\":1}' where bucket_id = 'game-media' and name = '{A}/{A_approved}/cover-0-1.png'", Expect::Allowed},
    {Who::Admin, "delete a picture of an approved game", "delete from storage.objects where bucket_id = 'game-media' and name = '{A}/{A_approved}/cover-0-1.png'", Expect::Allowed},

    // Builds (game-builds): private until approval; an upload may overwrite only its own earlier attempt.
    {Who::Anon, "read the build of an approved game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Allowed},
    {Who::Anon, "read the build of a pending game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorA, "read the build of an own pending game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Allowed},
    {Who::CreatorB, "read the build of creator A's pending game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorB, "read the build of creator A's approved game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Allowed},
    {Who::CreatorA, "upload a build into an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_pending}/build-2.zip', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload a build into an own rejected game", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_rejected}/build-2.zip', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload a build under another account's folder", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{B}/{B_pending}/build-2.zip', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a build into an own approved game, for its next release", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_approved}/build-2.zip', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload again over the build of an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_pending}/build-1.zip', '{A}') on conflict (bucket_id, name) do update set updated_at = now() returning id", Expect::Allowed},
    {Who::CreatorA, "upload again over the build of an own approved game", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_approved}/build-1.zip', '{A}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorA, "replace the build of an own approved game", "update storage.objects set version = 'v2' where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Refused},
    {Who::CreatorA, "rename an own pending build into an approved game's place", "update storage.objects set name = '{A}/{A_approved}/build-2.zip' where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorA, "move an own pending build under another account's folder", "update storage.objects set name = '{B}/{A_pending}/build-2.zip' where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorA, "delete the build of an own approved game", "delete from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Refused},
    {Who::CreatorB, "replace the build of creator A's pending game", "update storage.objects set version = 'v2' where bucket_id = 'game-builds' and name = '{A}/{A_pending}/build-1.zip'", Expect::Refused},
    {Who::Admin, "replace the build of an approved game", "update storage.objects set version = 'v2' where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Allowed},
    {Who::Admin, "delete the build of an approved game", "delete from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_approved}/build-1.zip'", Expect::Allowed},

    // Video files (game-videos): public once the game is approved, never overwritten by creators.
    {Who::Anon, "read the video file of an approved game", "select id from storage.objects where bucket_id = 'game-videos' and name = '{A}/{A_approved}/trailer-0-1.mp4'", Expect::Allowed},
    {Who::Anon, "read the video file of a pending game", "select id from storage.objects where bucket_id = 'game-videos' and name = '{A}/{A_pending}/trailer-0-1.mp4'", Expect::Refused},
    {Who::CreatorA, "read the video file of an own pending game", "select id from storage.objects where bucket_id = 'game-videos' and name = '{A}/{A_pending}/trailer-0-1.mp4'", Expect::Allowed},
    {Who::CreatorB, "read the video file of creator A's pending game", "select id from storage.objects where bucket_id = 'game-videos' and name = '{A}/{A_pending}/trailer-0-1.mp4'", Expect::Refused},
    {Who::CreatorA, "upload a video into an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-videos', '{A}/{A_pending}/trailer-1-2.mp4', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload a video under another account's folder", "insert into storage.objects (bucket_id, name, owner) values ('game-videos', '{B}/{B_pending}/trailer-1-2.mp4', '{A}')", Expect::Refused},
    {Who::CreatorA, "upload a video into an own approved game", "insert into storage.objects (bucket_id, name, owner) values ('game-videos', '{A}/{A_approved}/trailer-1-2.mp4', '{A}')", Expect::Refused},
    {Who::CreatorA, "overwrite a video of an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-videos', '{A}/{A_pending}/trailer-0-1.mp4', '{A}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorA, "replace a video of an own approved game", "update storage.objects set version = 'v2' where bucket_id = 'game-videos' and name = '{A}/{A_approved}/trailer-0-1.mp4'", Expect::Refused},
    {Who::Admin, "read the video file of a pending game", "select id from storage.objects where bucket_id = 'game-videos' and name = '{B}/{B_pending}/trailer-0-1.mp4'", Expect::Allowed},

    // Releases: the owner sends them, one waiting at a time, and never changes them; administrators
    // review them, naming the digest they approve; the public sees the approved ones of live games.
    {Who::Anon, "read an approved release of a live game", "select id from game_releases where id = '{R_A10}'", Expect::Allowed},
    {Who::Anon, "read an earlier approved release of a live game", "select id from game_releases where id = '{R_A09}'", Expect::Allowed},
    {Who::Anon, "read a pending release", "select id from game_releases where id = '{R_A11}'", Expect::Refused},
    {Who::Anon, "read a refused release", "select id from game_releases where id = '{R_A105}'", Expect::Refused},
    {Who::CreatorB, "read another creator's pending release", "select id from game_releases where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorB, "read another creator's refused release", "select id from game_releases where id = '{R_A105}'", Expect::Refused},
    {Who::CreatorA, "read every release of an own game", "select 1 from game_releases where game_id = '{A_live}' having count(*) = 4", Expect::Allowed},
    {Who::CreatorB, "read the first release of an own pending game", "select id from game_releases where id = '{R_B1}'", Expect::Allowed},
    {Who::Admin, "read a pending release", "select id from game_releases where id = '{R_A11}' and manifest is not null", Expect::Allowed},
    {Who::Anon, "read a live game at its current release", "select id from games where id = '{A_live}' and version = '1.0' and build_path = '{A}/{A_live}/build-1.zip' and build_sha256 = repeat('10', 32) and build_size = 10 and launch_path = 'bin/Jeu.exe' and manifest_sha256 = encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex') and current_release_id = '{R_A10}' and released_at = '2026-11-26 12:00Z'", Expect::Allowed},
    {Who::CreatorB, "read an own pending game at its waiting first release", "select id from games where id = '{B_pending}' and version = '1.0' and build_sha256 = repeat('b1', 32) and current_release_id is null", Expect::Allowed},
    {Who::CreatorA, "send a release of an own live game", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Allowed},
    {Who::CreatorA, "send a release with notes of 4,000 characters", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', repeat('n', 4000), '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Allowed},
    {Who::CreatorA, "send a release with notes of 4,001 characters", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', repeat('n', 4001), '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release without a launch target", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), null) returning id", Expect::Allowed},
    {Who::CreatorA, "send a second release while one waits", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_live}', '1.2', 'Corrections', '{A}/{A_live}/build-3.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release again under a version the game has shipped", "delete from game_releases where id = '{R_A11}'; insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_live}', '1.0', 'Corrections', '{A}/{A_live}/build-3.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release under the version of a withdrawn one", "delete from game_releases where id = '{R_A11}'; insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_live}', '1.1', 'Corrections', '{A}/{A_live}/build-3.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Allowed},
    {Who::CreatorA, "send a release whose version has 33 characters", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '111111111111111111111111111111111', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release whose version has blanks around it", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', ' 2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release already approved", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path, status) values ('{A_approved}', '2.0', '', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), null, 'approved')", Expect::Refused},
    {Who::CreatorA, "send a release of another creator's game", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{B_approved}', '2.0', 'Corrections', '{B}/{B_approved}/build-1.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Refused},
    {Who::CreatorB, "send a release of creator A's game with A's build", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Refused},
    {Who::Anon, "send a release", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe')", Expect::Refused},
    {Who::CreatorA, "send a release whose build is not stored", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-6.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release naming another size than the stored build's", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 11, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release naming the build of another own game", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_live}/build-3.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release naming the build of an earlier release", "delete from game_releases where id = '{R_A11}'; insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_live}', '1.2', 'Corrections', '{A}/{A_live}/build-1.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe')", Expect::Invalid},
    {Who::CreatorA, "send a release without a digest", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', null, 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release with a digest in capitals", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('CD', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release without a manifest", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, null, null, null) returning id", Expect::Invalid},
    {Who::CreatorA, "send a release whose manifest has another digest", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', repeat('ee', 32), 'bin/Jeu.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release whose manifest is no JSON", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, 'files', encode(sha256('files'), 'hex'), null) returning id", Expect::Invalid},
    {Who::CreatorA, "send a release whose manifest lists a file without digest", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{\"files\":[{\"path\":\"a.exe\",\"size\":1}]}', encode(sha256('{\"files\":[{\"path\":\"a.exe\",\"size\":1}]}'), 'hex'), null) returning id", Expect::Invalid},
    {Who::CreatorA, "send a release whose manifest lists a path twice", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{\"files\":[{\"path\":\"a\",\"size\":0,\"sha256\":\"e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3\"},{\"path\":\"a\",\"size\":0,\"sha256\":\"e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3\"}]}', encode(sha256('{\"files\":[{\"path\":\"a\",\"size\":0,\"sha256\":\"e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3\"},{\"path\":\"a\",\"size\":0,\"sha256\":\"e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3\"}]}'), 'hex'), null) returning id", Expect::Invalid},
    {Who::CreatorA, "send a release launching a file the archive lacks", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'bin/Autre.exe') returning id", Expect::Invalid},
    {Who::CreatorA, "send a release launching a file that is no program", "insert into game_releases (game_id, version, notes, build_path, build_sha256, build_size, manifest, manifest_sha256, launch_path) values ('{A_approved}', '2.0', 'Corrections', '{A}/{A_approved}/build-5.zip', repeat('cd', 32), 10, '{MANIFEST}', encode(sha256(convert_to('{MANIFEST}', 'UTF8')), 'hex'), 'LISEZMOI.txt') returning id", Expect::Invalid},
    {Who::CreatorA, "approve an own release", "update game_releases set status = 'approved', approved_sha256 = build_sha256 where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "change the build of an own pending release", "update game_releases set build_path = '{A}/{A_live}/build-3.zip' where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "change the digest of an own pending release", "update game_releases set build_sha256 = repeat('ee', 32) where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "change the manifest of an own pending release", "update game_releases set manifest = '{\"files\":[]}', manifest_sha256 = encode(sha256('{\"files\":[]}'), 'hex') where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "change the launch target of an own pending release", "update game_releases set launch_path = null where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "change the version of an own release", "update game_releases set version = '1.1.1' where id = '{R_A11}'", Expect::Refused},
    {Who::CreatorA, "withdraw an own pending release", "delete from game_releases where id = '{R_A11}'", Expect::Allowed},
    {Who::CreatorA, "withdraw an own pending release and keep the game at its current release", "delete from game_releases where id = '{R_A11}'; select id from games where id = '{A_live}' and version = '1.0' and current_release_id = '{R_A10}'", Expect::Allowed},
    {Who::CreatorA, "withdraw an own approved release", "delete from game_releases where id = '{R_A10}'", Expect::Refused},
    {Who::CreatorA, "withdraw an own refused release", "delete from game_releases where id = '{R_A105}'", Expect::Refused},
    {Who::CreatorB, "withdraw creator A's pending release", "delete from game_releases where id = '{R_A11}'", Expect::Refused},
    {Who::Admin, "change the digest of a release", "update game_releases set build_sha256 = repeat('ee', 32) where id = '{R_A11}'", Expect::Refused},
    {Who::Admin, "approve a release naming its digest", "update game_releases set status = 'approved', approved_sha256 = repeat('11', 32) where id = '{R_A11}'", Expect::Allowed},
    {Who::Admin, "approve a release and see the live game move to it", "update game_releases set status = 'approved', approved_sha256 = repeat('11', 32) where id = '{R_A11}'; select id from games where id = '{A_live}' and version = '1.1' and build_path = '{A}/{A_live}/build-2.zip' and current_release_id = '{R_A11}' and released_at is not null", Expect::Allowed},
    {Who::Admin, "approve a release and be recorded as its reviewer", "update game_releases set status = 'approved', approved_sha256 = repeat('11', 32) where id = '{R_A11}'; select id from game_releases where id = '{R_A11}' and reviewed_by = '{M}' and reviewed_at is not null", Expect::Allowed},
    {Who::Admin, "approve a release naming another digest", "update game_releases set status = 'approved', approved_sha256 = repeat('ee', 32) where id = '{R_A11}'", Expect::Invalid},
    {Who::Admin, "approve a release naming no digest", "update game_releases set status = 'approved' where id = '{R_A11}'", Expect::Invalid},
    {Who::Admin, "approve the first release of a pending game and publish the game with it", "update game_releases set status = 'approved', approved_sha256 = repeat('b1', 32) where id = '{R_B1}'; select id from games where id = '{B_pending}' and status = 'approved' and published_at is not null and current_release_id = '{R_B1}'", Expect::Allowed},
    {Who::Admin, "refuse a release with a reason and keep the game at its current release", "update game_releases set status = 'rejected', rejection_reason = 'Plante' where id = '{R_A11}'; select id from games where id = '{A_live}' and version = '1.0'", Expect::Allowed},
    {Who::Admin, "refuse a pending game, its waiting build still to be judged", "update games set status = 'rejected', rejection_reason = 'Visuels' where id = '{B_pending}'; select id from game_releases where id = '{R_B1}' and status = 'pending'", Expect::Allowed},
    {Who::Admin, "approve the waiting first release of a refused game and publish the game again", "update games set status = 'rejected', rejection_reason = 'Visuels' where id = '{B_pending}'; update game_releases set status = 'approved', approved_sha256 = repeat('b1', 32) where id = '{R_B1}'; select id from games where id = '{B_pending}' and status = 'approved' and rejection_reason is null and current_release_id = '{R_B1}'", Expect::Allowed},
    {Who::Admin, "approve a pending game alone, its waiting release not installable", "update games set status = 'approved', published_at = now() where id = '{B_pending}'; select id from games where id = '{B_pending}' and build_path is null and current_release_id is null", Expect::Allowed},
    {Who::Admin, "withdraw the approval of a live game's current release", "update game_releases set status = 'rejected', rejection_reason = 'Retirée' where id = '{R_A10}'; select g.id from games g join game_releases r on r.id = '{R_A10}' where g.id = '{A_live}' and g.version = '0.9' and g.current_release_id = '{R_A09}' and r.approved_sha256 is null", Expect::Allowed},

    // Builds of releases: a new build goes into the game's folder; a submitted one never changes;
    // approved ones are public while their game is live.
    {Who::CreatorA, "upload a build into an own live game, for its next release", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_live}/build-9.zip', '{A}') returning id", Expect::Allowed},
    {Who::CreatorA, "upload over the build of an own pending release", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_live}/build-2.zip', '{A}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorB, "upload over the build of the waiting first release of an own pending game", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{B}/{B_pending}/build-1.zip', '{B}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorB, "replace the build of the waiting first release of an own pending game", "update storage.objects set version = 'v2' where bucket_id = 'game-builds' and name = '{B}/{B_pending}/build-1.zip'", Expect::Refused},
    {Who::CreatorA, "upload over a stored build no release names yet", "insert into storage.objects (bucket_id, name, owner) values ('game-builds', '{A}/{A_live}/build-3.zip', '{A}') on conflict (bucket_id, name) do update set updated_at = now()", Expect::Refused},
    {Who::CreatorA, "rename the build of an own pending release", "update storage.objects set name = '{A}/{A_live}/build-8.zip' where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Refused},
    {Who::CreatorA, "delete the build of an own pending release", "delete from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Refused},
    {Who::Anon, "read the build of the current release of a live game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-1.zip'", Expect::Allowed},
    {Who::Anon, "read the build of an earlier approved release", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-0.zip'", Expect::Allowed},
    {Who::Anon, "read the build of a pending release of a live game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Refused},
    {Who::Anon, "read the build of a refused release", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-r.zip'", Expect::Refused},
    {Who::CreatorB, "read the build of creator A's pending release", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Refused},
    {Who::CreatorA, "read the build of an own pending release", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Allowed},
    {Who::Admin, "read the build of a pending release", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_live}/build-2.zip'", Expect::Allowed},
    {Who::Anon, "read the build of an approved release of a withdrawn game", "select id from storage.objects where bucket_id = 'game-builds' and name = '{A}/{A_rejected}/build-1.zip'", Expect::Refused},
    {Who::Anon, "read an approved release of a withdrawn game", "select id from game_releases where id = '{R_AR}'", Expect::Refused},

    // Buckets and accounts belong to the services.
    {Who::CreatorA, "make the build bucket public", "update storage.buckets set public = true where id = 'game-builds'", Expect::Refused},
    {Who::Anon, "create a bucket", "insert into storage.buckets (id, name, public) values ('x', 'x', true)", Expect::Refused},
    {Who::Anon, "read accounts", "select id from auth.users", Expect::Refused},
    {Who::CreatorA, "read own password hash", "select encrypted_password from auth.users where id = '{A}'", Expect::Refused},
    {Who::CreatorA, "confirm own e-mail address", "update auth.users set email_confirmed_at = now() where id = '{A}'", Expect::Refused},
    {Who::CreatorA, "read refresh tokens", "select token_hash from auth.refresh_tokens", Expect::Refused},
    {Who::Anon, "ask the ownership rule directly", "select private.is_own_unapproved_game('{A}', 'pending')", Expect::Refused},
};
// clang-format on

const char* name(Who who) {
  // There is no default branch, so a compiler that checks switch coverage can flag an enumerator
  // added to Who but not named here. The return after the switch covers values outside the enum.
  switch (who) {
    case Who::Anon:
      // Visitor cases run without any account. They check what the public may read or record:
      // approved games with their pictures, videos and builds, approved releases of live games,
      // and usage events of approved games.
      return "visitor";
    case Who::CreatorA:
      // Creator A owns the games keyed A_pending, A_approved, A_rejected and A_live, four in all,
      // which is the count its "read all own games" case demands. It also owns the stored builds
      // of A_live and A_approved that no release names yet.
      return "creator A";
    case Who::CreatorB:
      // Creator B owns B_pending, B_approved and B_legacy. B_legacy's build path names A's pending
      // build, so the cases run as B check that naming another creator's file grants no access to
      // it. B's pending game also waits with its first release R_B1.
      return "creator B";
    case Who::Admin:
      // The administrator is account M, which owns no games. Its cases check moderation rights and
      // also the limits that bind even administrators, such as handing a game to another creator,
      // rewriting a creator's notes, changing a release digest or promoting another account.
      return "administrator";
  }
  // Reached only for a value outside the four enumerators; the placeholder keeps the failure
  // message printable.
  return "?";
}

// Builds the identity run_as uses for a case: a role name and an account id, brace-initialised in
// that order. The ids come from kIds, so they match the accounts the seed inserted into
// auth.users.
Caller caller(Who who) {
  // The same coverage-checked switch as in name(), also without a default.
  switch (who) {
    case Who::Anon:
      // Visitors use the anon role and carry no account id, so every visitor case rests on what
      // that role alone may see or do.
      return {"anon", ""};
    case Who::CreatorA:
      // Creators and the administrator all log in as "authenticated", and only the id differs.
      // Whatever gives M its extra rights must therefore come from data tied to that id, such as
      // the profile role the seed sets to admin, not from the database role.
      return {"authenticated", kIds.at("A")};
    case Who::CreatorB:
      // Creator B's id, under key B. Many B cases mirror A's to show that one creator's rights
      // stop at the other's games, files and notes.
      return {"authenticated", kIds.at("B")};
    case Who::Admin:
      // The administrator's id, under key M. The approval case expects this same id to be recorded
      // in reviewed_by of the release it approves.
      return {"authenticated", kIds.at("M")};
  }
  // An empty identity for a value outside the enum, matching the "?" from name(). No entry of
  // kCases reaches it.
  return {};
}

// Runs the whole matrix in one test. The loop uses EXPECT rather than ASSERT, so each wrong
// verdict is reported with its caller and attempt while the remaining cases still run. Only a
// failed seed stops the test, since every case relies on the seeded rows.
TEST(AccessRules, EachCallerMayDoExactlyWhatItsRoleAllows) {
  // Creates the access_rules database that both connections below open by name.
  Cluster::create_database("access_rules");
  // Prepares the database the seed writes into. With twice set, as its argument comment names, the
  // matrix is checked against the state left by a repeated application rather than a single one.
  Cluster::apply("access_rules", /*twice=*/true);
  // The seeding connection, opened without the login name the api connection passes. The seed
  // writes auth.users and storage.objects directly, and it toggles the check_game_file_paths
  // trigger to store B_legacy's path. The last cases show that such writes are refused to the
  // API's callers, so the seed cannot go through run_as. The seed inserts no profile rows but
  // updates M's, which relies on each inserted account getting a profile; the admin's profile
  // count of 3 checks this.
  Connection owner(Cluster::conninfo("access_rules"));
  Outcome seeded = owner.run(fill(kSeed, kIds));
  ASSERT_TRUE(seeded.ok) << "seeding failed: " << seeded.describe();

  // The API's own login, switching role per transaction.
  Connection api(Cluster::conninfo("access_rules", "authenticator"));
  // Every case runs in turn on the single api connection. Because verdicts are judged against the
  // seed alone, cases can be added or reordered without touching the others.
  for (const Case& c : kCases) {
    // Runs the filled statement as the case's caller. fill() swaps each placeholder for its value:
    // '{A}/{A_pending}/icon-0-2.png' becomes the A account id, a slash, the A_pending game id and
    // /icon-0-2.png, and {MANIFEST} becomes the two-file JSON text. The release inserts compute
    // manifest_sha256 in SQL from that same filled text, so the text and its digest always match.
    Outcome outcome = run_as(api, caller(c.who), fill(c.sql, kIds));
    // A refusal is a privilege error or rows that the rules hide; any other error is a broken case.
    bool allowed = outcome.ok && outcome.rows > 0;
    // 42501 is PostgreSQL's insufficient_privilege. A rule that hides rows instead gives success
    // with zero rows; for example, creator B updating the title of A's pending game matches
    // nothing B may see. Any other error leaves both this and the allowed test false, so a Refused
    // case that trips a data check fails the test.
    bool refused = (outcome.ok && outcome.rows == 0) || outcome.sqlstate == "42501";
    // Check violations (23514), program limits (54000) and unique keys (23505).
    bool invalid = outcome.sqlstate == "23514" || outcome.sqlstate == "54000" ||
                   outcome.sqlstate == "23505";
    // Invalid is judged by sqlstate alone. Pairs pin a limit from both sides: 20 views recorded at
    // once must be allowed while 21 must be invalid, and release notes of 4,000 characters pass
    // while 4,001 do not. A zero-row result or a privilege error fails such a case. Each one is
    // therefore run by a caller the rules would otherwise let through, such as the visitor for the
    // 21 views or the admin for an approval naming the wrong digest.
    if (c.expect == Expect::Invalid) {
      // The message reads, for example, "creator A may not send a release whose build is not
      // stored (invalid data), got ...", with describe() giving what the statement actually
      // produced.
      EXPECT_TRUE(invalid) << name(c.who) << " may not " << c.attempt << " (invalid data), got "
                           << outcome.describe();
    } else if (c.expect == Expect::Allowed) {
      // Allowed must both succeed and yield rows. A success with zero rows is reported here too,
      // which usually means a rule hid the row or a trailing select found a different state.
      EXPECT_TRUE(allowed) << name(c.who) << " may " << c.attempt << ", got " << outcome.describe();
    } else {
      // Refused is the remaining verdict, so any Expect other than Invalid or Allowed lands here.
      // The !allowed term makes the case fail whenever the allowed test holds, whatever the
      // sqlstate reports.
      EXPECT_TRUE(refused && !allowed)
          << name(c.who) << " may not " << c.attempt << ", got " << outcome.describe();
    }
  }
}

}  // namespace
}  // namespace kivora::dbtest
