-- Releases: every build a game ships is a release of its own, reviewed before players get it.
--
-- A release names its build object, that object's SHA-256 and size, the manifest of the
-- archive's entries and the program to launch; once submitted none of these change, and its
-- build object can no longer be overwritten: a new build is a new release with a new object.
-- The game stays live on its current release (its latest approved one) while the next waits
-- for review. An approval names the release and the digest the moderator saw; any other digest
-- is refused.
--
-- The columns that pages and the desktop read on `games` (`version`, `build_path`,
-- `build_sha256`, and now `build_size`, `launch_path`, `manifest_sha256`, `current_release_id`,
-- `released_at`) follow the game's releases, kept in step by the triggers below:
--   - a game with an approved release shows its latest approved one (`current_release_id`);
--   - a game that is not live shows its latest release, whatever its state, so that its review
--     and its creator's dashboard show what was sent;
--   - a live game without an approved release shows no build;
--   - a game without any release keeps what a trusted connection wrote there.
-- The API roles no longer write the build columns of `games`.

-- The table --------------------------------------------------------------------------------------

create table if not exists public.game_releases (
  id uuid primary key default gen_random_uuid(),
  game_id uuid not null references public.games (id) on delete cascade,
  -- Shown as typed; no blank around it, no control characters.
  version text not null
    constraint game_releases_version_check
    check (char_length(version) between 1 and 32 and version = btrim(version)
           and version !~ '[[:cntrl:]]'),
  notes text not null default ''
    constraint game_releases_notes_check check (char_length(notes) <= 4000),
  build_path text not null,
  -- Null only for releases made from builds stored before digests were recorded.
  build_sha256 text
    constraint game_releases_build_sha256_check check (build_sha256 ~ '^[0-9a-f]{64}$'),
  build_size bigint
    constraint game_releases_build_size_check check (build_size >= 0),
  -- The page's JSON text, kept byte for byte, and the lower-case hex SHA-256 of its UTF-8 bytes.
  manifest text
    constraint game_releases_manifest_size_check check (octet_length(manifest) <= 6291456),
  manifest_sha256 text,
  launch_path text,
  status text not null default 'pending'
    constraint game_releases_status_check check (status in ('pending', 'approved', 'rejected')),
  rejection_reason text,
  -- The digest the approving moderator saw: it must be the build's.
  approved_sha256 text,
  created_at timestamptz not null default now(),
  reviewed_at timestamptz,
  reviewed_by uuid references public.profiles (id) on delete set null,
  constraint game_releases_version_key unique (game_id, version),
  constraint game_releases_build_path_key unique (build_path),
  constraint game_releases_manifest_sha256_check
    check ((manifest is null and manifest_sha256 is null)
           or manifest_sha256 = encode(sha256(convert_to(manifest, 'UTF8')), 'hex')),
  constraint game_releases_approved_sha256_check
    check (approved_sha256 is null or (build_sha256 is not null and approved_sha256 = build_sha256))
);

-- One release of a game waits for review at a time.
create unique index if not exists game_releases_one_pending_key
  on public.game_releases (game_id) where status = 'pending';
create index if not exists game_releases_game_id_idx
  on public.game_releases (game_id, created_at desc);

alter table public.games add column if not exists build_size bigint;
alter table public.games add column if not exists launch_path text;
alter table public.games add column if not exists manifest_sha256 text;
alter table public.games add column if not exists released_at timestamptz;

-- Rights -----------------------------------------------------------------------------------------

alter table public.game_releases enable row level security;
revoke all on public.game_releases from anon, authenticated;
grant all on public.game_releases to service_role;
grant select on public.game_releases to anon, authenticated;
-- What a creator sends; the state, the review and the times are the database's and the
-- moderators'.
grant insert (game_id, version, notes, build_path, build_sha256, build_size, manifest,
              manifest_sha256, launch_path)
  on public.game_releases to authenticated;
grant update (status, rejection_reason, approved_sha256) on public.game_releases to authenticated;
grant delete on public.game_releases to authenticated;

-- The build of a game is its releases' business now.
revoke insert (build_path, build_sha256), update (build_path, build_sha256)
  on public.games from authenticated;

drop policy if exists "Public can view approved releases of approved games" on public.game_releases;
create policy "Public can view approved releases of approved games" on public.game_releases
  for select to anon, authenticated
  using (status = 'approved'
         and exists (select 1 from public.games g
                     where g.id = game_releases.game_id and g.status = 'approved'));

drop policy if exists "Developers view releases of own games" on public.game_releases;
create policy "Developers view releases of own games" on public.game_releases
  for select to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_releases.game_id and g.developer_id = (select auth.uid())));

drop policy if exists "Admins view every release" on public.game_releases;
create policy "Admins view every release" on public.game_releases
  for select to authenticated
  using ((select private.is_admin()));

drop policy if exists "Developers submit releases of own games" on public.game_releases;
create policy "Developers submit releases of own games" on public.game_releases
  for insert to authenticated
  with check (status = 'pending'
              and exists (select 1 from public.games g
                          where g.id = game_releases.game_id
                            and g.developer_id = (select auth.uid())));

drop policy if exists "Developers withdraw pending releases of own games" on public.game_releases;
create policy "Developers withdraw pending releases of own games" on public.game_releases
  for delete to authenticated
  using (status = 'pending'
         and exists (select 1 from public.games g
                     where g.id = game_releases.game_id and g.developer_id = (select auth.uid())));

drop policy if exists "Admins review releases" on public.game_releases;
create policy "Admins review releases" on public.game_releases
  for update to authenticated
  using ((select private.is_admin()))
  with check ((select private.is_admin()));

drop policy if exists "Admins delete releases" on public.game_releases;
create policy "Admins delete releases" on public.game_releases
  for delete to authenticated
  using ((select private.is_admin()));

-- Checks of a submitted release --------------------------------------------------------------------

-- The stored build object `object_name`: whether it exists and the size its row records.
-- Runs with its owner's rights: the check must not depend on what the caller may read.
create or replace function private.stored_build(object_name text, out stored boolean, out size bigint)
language sql stable security definer
set search_path = pg_temp
as $$
  select count(*) > 0, max((o.metadata ->> 'size')::bigint)
  from storage.objects o
  where o.bucket_id = 'game-builds' and o.name = object_name and o.version is not null
$$;
revoke all on function private.stored_build(text) from public;
grant execute on function private.stored_build(text) to authenticated;

-- Why `manifest` is not a manifest, or null when it is one: {"files":[{"path","size","sha256"}]},
-- one entry per file path, no directory entries.
create or replace function private.manifest_problem(manifest text) returns text
language plpgsql immutable
set search_path = pg_temp
as $$
declare
  doc jsonb;
begin
  begin
    doc := manifest::jsonb;
  exception when others then
    return 'the manifest is not JSON';
  end;
  if jsonb_typeof(doc) <> 'object' or jsonb_typeof(doc -> 'files') <> 'array' then
    return 'the manifest has no list of files';
  end if;
  if exists (select 1 from jsonb_array_elements(doc -> 'files') f
             where not coalesce(jsonb_typeof(f) = 'object'
                                and jsonb_typeof(f -> 'path') = 'string' and f ->> 'path' <> ''
                                and right(f ->> 'path', 1) <> '/'
                                and jsonb_typeof(f -> 'size') = 'number'
                                and (f ->> 'size')::numeric >= 0
                                and (f ->> 'size')::numeric = trunc((f ->> 'size')::numeric)
                                and jsonb_typeof(f -> 'sha256') = 'string'
                                and f ->> 'sha256' ~ '^[0-9a-f]{64}$', false)) then
    return 'each file of the manifest has a path, a size in bytes and a SHA-256';
  end if;
  if exists (select 1 from jsonb_array_elements(doc -> 'files') f
             group by f ->> 'path' having count(*) > 1) then
    return 'a path appears twice in the manifest';
  end if;
  return null;
end
$$;
revoke all on function private.manifest_problem(text) from public;

-- Whether `path` is a file of the manifest.
create or replace function private.manifest_lists(manifest text, path text) returns boolean
language sql immutable
set search_path = pg_temp
as $$
  select exists (select 1 from jsonb_array_elements(manifest::jsonb -> 'files') f
                 where f ->> 'path' = path)
$$;
revoke all on function private.manifest_lists(text, text) from public;
grant execute on function private.manifest_problem(text), private.manifest_lists(text, text)
  to authenticated;

-- Whoever writes it, a release names a build in its game's folder, a well-formed manifest and a
-- launch target among its files. Releases sent through the API also carry a digest, a manifest
-- and the size of a build that is already stored; from then on the object cannot be replaced.
create or replace function private.check_release() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
declare
  game record;
  build record;
  problem text;
begin
  select g.id, g.developer_id into game from public.games g where g.id = new.game_id;
  -- A missing game is refused by the foreign key.
  if found and not private.in_game_folder(new.build_path, game.developer_id, game.id) then
    raise exception 'build_path must name a file in the folder %/%/ of this game', game.developer_id, game.id
      using errcode = '23514', constraint = 'game_releases_build_path_check';
  end if;
  if new.manifest is not null then
    problem := private.manifest_problem(new.manifest);
    if problem is not null then
      raise exception '%', problem using errcode = '23514', constraint = 'game_releases_manifest_check';
    end if;
  end if;
  if new.launch_path is not null
     and (lower(new.launch_path) not like '%.exe'
          or (new.manifest is not null and not private.manifest_lists(new.manifest, new.launch_path))) then
    raise exception 'launch_path must name an .exe file of the archive'
      using errcode = '23514', constraint = 'game_releases_launch_path_check';
  end if;
  -- Asked of the caller's own games only; the row rules refuse the others.
  if current_user in ('anon', 'authenticated') and game.developer_id = auth.uid() then
    if new.build_sha256 is null or new.build_size is null or new.manifest is null then
      raise exception 'a release carries the digest, the size and the manifest of its build'
        using errcode = '23514', constraint = 'game_releases_build_check';
    end if;
    select * into build from private.stored_build(new.build_path);
    if not build.stored or build.size is distinct from new.build_size then
      raise exception 'the build of a release is stored, with the size the release names, before the release is sent'
        using errcode = '23514', constraint = 'game_releases_build_check';
    end if;
  end if;
  return new;
end
$$;
revoke all on function private.check_release() from public, anon, authenticated;

drop trigger if exists check_release on public.game_releases;
create trigger check_release
  before insert on public.game_releases
  for each row execute function private.check_release();

-- The review of a release: its time and reviewer are recorded, an approval names the build's
-- digest, and a release that leaves `approved` must be named again to come back.
create or replace function private.review_release() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
begin
  if new.status is distinct from old.status then
    new.reviewed_at := now();
    new.reviewed_by := auth.uid();
    if new.status = 'approved' then
      new.rejection_reason := null;
      if current_user in ('anon', 'authenticated') and new.approved_sha256 is null then
        raise exception 'an approval names the SHA-256 of the build it approves'
          using errcode = '23514', constraint = 'game_releases_approved_sha256_check';
      end if;
    elsif old.status = 'approved' then
      new.approved_sha256 := null;
    end if;
  end if;
  return new;
end
$$;
revoke all on function private.review_release() from public, anon, authenticated;

drop trigger if exists review_release on public.game_releases;
create trigger review_release
  before update on public.game_releases
  for each row execute function private.review_release();

-- The game follows its releases ------------------------------------------------------------------

-- Sets the release columns of a games row about to be written, as the header explains.
-- Runs with its owner's rights: it reads every release of the game, whoever writes the row.
create or replace function private.follow_releases() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
declare
  shown public.game_releases;
begin
  select * into shown from public.game_releases r
    where r.game_id = new.id and r.status = 'approved'
    order by r.created_at desc, r.id desc limit 1;
  if not found and new.status <> 'approved' then
    select * into shown from public.game_releases r
      where r.game_id = new.id
      order by r.created_at desc, r.id desc limit 1;
  end if;
  if shown.id is not null then
    new.version := shown.version;
    new.build_path := shown.build_path;
    new.build_sha256 := shown.build_sha256;
    new.build_size := shown.build_size;
    new.launch_path := shown.launch_path;
    new.manifest_sha256 := shown.manifest_sha256;
    new.current_release_id := case when shown.status = 'approved' then shown.id end;
    new.released_at := case when shown.status = 'approved' then shown.reviewed_at end;
  elsif exists (select 1 from public.game_releases r where r.game_id = new.id) then
    -- Live, and nothing approved to install.
    new.build_path := null;
    new.build_sha256 := null;
    new.build_size := null;
    new.launch_path := null;
    new.manifest_sha256 := null;
    new.current_release_id := null;
    new.released_at := null;
  end if;
  return new;
end
$$;
revoke all on function private.follow_releases() from public, anon, authenticated;

-- Named to run after the other checks of a games row.
drop trigger if exists sync_releases on public.games;
create trigger sync_releases
  before update on public.games
  for each row execute function private.follow_releases();

-- A change of releases is written through to their game; approving a release of a game that is
-- not live publishes the game with it, as approving a new game always did.
create or replace function private.release_changed() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
declare
  changed_game uuid := case when tg_op = 'DELETE' then old.game_id else new.game_id end;
begin
  if tg_op = 'UPDATE' and new.status = 'approved' and old.status <> 'approved' then
    update public.games g
       set status = 'approved', published_at = now(), rejection_reason = null
     where g.id = changed_game and g.status <> 'approved';
  end if;
  if exists (select 1 from public.game_releases r where r.game_id = changed_game) then
    -- Writes nothing itself: the games trigger above sets the release columns.
    update public.games g set build_path = g.build_path where g.id = changed_game;
  else
    -- Its last release withdrawn: the game has no build any more.
    update public.games g
       set build_path = null, build_sha256 = null, build_size = null, launch_path = null,
           manifest_sha256 = null, current_release_id = null, released_at = null
     where g.id = changed_game;
  end if;
  return null;
end
$$;
revoke all on function private.release_changed() from public, anon, authenticated;

drop trigger if exists release_changed on public.game_releases;
create trigger release_changed
  after insert or update or delete on public.game_releases
  for each row execute function private.release_changed();

-- Existing games: one release from their current build -------------------------------------------

-- Once, when the games first get their current release: builds outside their game's folder were
-- never trusted (20261123000200) and get no release; an empty version becomes 1.0.
do $$
begin
  if not exists (select 1 from pg_attribute
                 where attrelid = 'public.games'::regclass and attname = 'current_release_id'
                   and not attisdropped) then
    alter table public.games add column current_release_id uuid;
    insert into public.game_releases (game_id, version, build_path, build_sha256, build_size, status,
                                      rejection_reason, approved_sha256, created_at, reviewed_at)
    select g.id,
           coalesce(nullif(btrim(left(btrim(regexp_replace(g.version, '[[:cntrl:]]', ' ', 'g')), 32)), ''), '1.0'),
           g.build_path, g.build_sha256, (private.stored_build(g.build_path)).size,
           case g.status when 'approved' then 'approved' when 'rejected' then 'rejected' else 'pending' end,
           case when g.status = 'rejected' then g.rejection_reason end,
           case when g.status = 'approved' then g.build_sha256 end,
           g.created_at,
           case when g.status = 'approved' then coalesce(g.published_at, g.created_at) end
    from public.games g
    where coalesce(g.build_path, '') <> ''
      and private.in_game_folder(g.build_path, g.developer_id, g.id);
  end if;
end
$$;

-- Storage: builds of releases ----------------------------------------------------------------------

-- Whether stored object `object_name` lies in the folder `<developer_id>/<game_id>/` of one of
-- the caller's games, whatever its state: builds of new releases go there.
create or replace function private.in_own_game_folder(object_name text)
returns boolean
language sql stable
set search_path = pg_temp
as $$
  select exists (select 1 from public.games g
                 where g.developer_id = auth.uid()
                   and starts_with(object_name, auth.uid()::text || '/' || g.id::text || '/'))
$$;

-- Whether a release names `object_name` as its build, whoever may read that release.
create or replace function private.is_release_build(object_name text)
returns boolean
language sql stable security definer
set search_path = pg_temp
as $$
  select exists (select 1 from public.game_releases r where r.build_path = object_name)
$$;

revoke all on function private.in_own_game_folder(text), private.is_release_build(text) from public;
grant execute on function private.in_own_game_folder(text), private.is_release_build(text)
  to authenticated;

-- Builds also go into the folders of live games, for their next release; pictures and videos
-- still only into games not approved yet.
drop policy if exists "Uploads go to the uploader's unapproved games" on storage.objects;
create policy "Uploads go to the uploader's unapproved games" on storage.objects
  as restrictive for insert to authenticated
  with check (bucket_id not in ('game-media', 'game-builds', 'game-videos')
              or (select private.is_admin())
              or private.in_own_unapproved_game_folder(name)
              or (bucket_id = 'game-builds' and private.in_own_game_folder(name)));

-- An upload may overwrite its own earlier attempt, never the build of a submitted release.
drop policy if exists "Developers replace builds of own unapproved games" on storage.objects;
create policy "Developers replace builds of own unapproved games" on storage.objects
  for update to authenticated
  using (bucket_id = 'game-builds' and private.in_own_unapproved_game_folder(name)
         and not private.is_release_build(name))
  with check (bucket_id = 'game-builds' and private.in_own_unapproved_game_folder(name)
              and not private.is_release_build(name));

-- Every approved release of a live game can be downloaded, the current one and earlier ones.
drop policy if exists "Public can download builds of approved releases" on storage.objects;
create policy "Public can download builds of approved releases" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'game-builds'
         and exists (select 1 from public.game_releases r
                     join public.games g on g.id = r.game_id
                     where r.build_path = objects.name and r.status = 'approved'
                       and g.status = 'approved'));
