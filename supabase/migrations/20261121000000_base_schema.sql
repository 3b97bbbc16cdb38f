-- Base schema: games with their pictures and usage events, account profiles, the picture and
-- build buckets, the administrator test, and every access rule the page relies on.
-- Every statement can run again without harm.
--
-- Row-level security chooses rows, not columns. Columns that only moderation may set are
-- protected twice: column grants say what the API roles may write at all, and a trigger refuses
-- moderation changes by anyone but an administrator (an administrator is an ordinary
-- `authenticated` account, so grants alone cannot tell them apart).

create schema if not exists private;
grant usage on schema private to anon, authenticated, service_role;

-- New tables in `public` give the API roles nothing unless a migration grants it.
alter default privileges in schema public revoke all on tables from anon, authenticated;
alter default privileges in schema public revoke all on sequences from anon, authenticated;
alter default privileges in schema public revoke all on functions from anon, authenticated;

-- Profiles ------------------------------------------------------------------------------------

-- One row per account; new accounts get the role 'creator', administrators are promoted by hand.
create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  role text not null default 'creator' constraint profiles_role_check check (role in ('creator', 'admin')),
  display_name text not null default '',
  studio_name text not null default '',
  bio text not null default '',
  country text not null default '',
  website_url text,
  discord_url text,
  avatar_path text,
  social_links jsonb not null default '{}'::jsonb
    constraint profiles_social_links_check check (jsonb_typeof(social_links) = 'object'),
  public_contact boolean not null default false,
  created_at timestamptz not null default now()
);

create or replace function private.is_admin() returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
  select exists (select 1 from public.profiles where id = auth.uid() and role = 'admin')
$$;
revoke all on function private.is_admin() from public;
grant execute on function private.is_admin() to anon, authenticated, service_role;

create or replace function private.create_profile_for_new_user() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
begin
  insert into public.profiles (id, display_name, studio_name)
  values (new.id,
          coalesce(new.raw_user_meta_data ->> 'display_name', ''),
          coalesce(new.raw_user_meta_data ->> 'studio_name', ''))
  on conflict (id) do nothing;
  return new;
end
$$;
revoke all on function private.create_profile_for_new_user() from public, anon, authenticated;

drop trigger if exists create_profile_after_signup on auth.users;
create trigger create_profile_after_signup
  after insert on auth.users
  for each row execute function private.create_profile_for_new_user();

-- Games ---------------------------------------------------------------------------------------

create table if not exists public.games (
  id uuid primary key default gen_random_uuid(),
  developer_id uuid not null references public.profiles (id) on delete cascade,
  developer_name text not null default '',
  title text not null,
  slug text not null,
  short_description text not null default '',
  tagline text not null default '',
  description text not null default '',
  genre text not null default '',
  platforms text[] not null default '{}',
  languages text[] not null default '{}',
  version text not null default '',
  age_rating text not null default '',
  website_url text,
  discord_url text,
  download_url text,
  requirements text not null default '',
  controls text not null default '',
  content_warnings text not null default '',
  developer_notes text not null default '',
  status text not null default 'pending'
    constraint games_status_check check (status in ('draft', 'pending', 'approved', 'rejected')),
  rejection_reason text,
  published_at timestamptz,
  created_at timestamptz not null default now(),
  featured boolean not null default false,
  icon_path text,
  cover_path text,
  banner_path text,
  build_path text
);
create index if not exists games_developer_id_idx on public.games (developer_id);
create index if not exists games_status_published_at_idx on public.games (status, published_at desc);
create index if not exists games_build_path_idx on public.games (build_path);

create table if not exists public.game_images (
  id uuid primary key default gen_random_uuid(),
  game_id uuid not null references public.games (id) on delete cascade,
  image_type text not null
    constraint game_images_image_type_check check (image_type in ('icon', 'cover', 'banner', 'screenshot')),
  storage_path text not null,
  alt_text text not null default '',
  sort_order integer not null default 0,
  mime_type text not null default '',
  file_size bigint not null default 0,
  created_at timestamptz not null default now()
);
create index if not exists game_images_game_id_idx on public.game_images (game_id);

create table if not exists public.game_events (
  id uuid primary key default gen_random_uuid(),
  game_id uuid not null references public.games (id) on delete cascade,
  event_type text not null
    constraint game_events_event_type_check check (event_type in ('view', 'download', 'install', 'play')),
  created_at timestamptz not null default now()
);
create index if not exists game_events_game_id_idx on public.game_events (game_id);

-- Moderation columns change only by an administrator's hand, whatever the row rules allow.
-- Privileged connections (the owner, service_role) are trusted and pass.
create or replace function private.guard_game_moderation() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
begin
  if current_user in ('anon', 'authenticated') and not private.is_admin()
     and (new.status is distinct from old.status
          or new.featured is distinct from old.featured
          or new.published_at is distinct from old.published_at
          or new.rejection_reason is distinct from old.rejection_reason
          or new.developer_id is distinct from old.developer_id) then
    raise exception 'only an administrator may change the moderation of a game'
      using errcode = '42501';
  end if;
  return new;
end
$$;
revoke all on function private.guard_game_moderation() from public, anon, authenticated;

drop trigger if exists guard_game_moderation on public.games;
create trigger guard_game_moderation
  before update on public.games
  for each row execute function private.guard_game_moderation();

-- Buckets -------------------------------------------------------------------------------------

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('game-media', 'game-media', true, 10485760, array['image/png', 'image/jpeg', 'image/webp']),
       ('game-builds', 'game-builds', false, 2147483648,
        array['application/zip', 'application/x-zip-compressed'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

-- Table rights --------------------------------------------------------------------------------

alter table public.profiles enable row level security;
alter table public.games enable row level security;
alter table public.game_images enable row level security;
alter table public.game_events enable row level security;

revoke all on public.profiles, public.games, public.game_images, public.game_events
  from anon, authenticated;
grant all on public.profiles, public.games, public.game_images, public.game_events to service_role;

-- Visitors see the names shown beside a game, nothing else of a profile.
grant select (id, display_name, studio_name) on public.profiles to anon;
grant select on public.profiles to authenticated;
-- Neither `role` nor `id` is writable by an account; new rows come from the sign-up trigger.
grant update (display_name, studio_name, website_url, country, bio, social_links)
  on public.profiles to authenticated;

grant select on public.games to anon, authenticated;
grant insert (developer_id, developer_name, title, slug, short_description, tagline, description,
              genre, platforms, languages, version, age_rating, website_url, discord_url,
              download_url, requirements, controls, content_warnings, developer_notes, status,
              icon_path, cover_path, banner_path, build_path)
  on public.games to authenticated;
-- The file paths for creators, the moderation columns for administrators (see the trigger).
grant update (icon_path, cover_path, banner_path, build_path,
              status, rejection_reason, published_at, featured)
  on public.games to authenticated;
grant delete on public.games to authenticated;

grant select on public.game_images to anon;
grant select, insert, update, delete on public.game_images to authenticated;

grant insert (game_id, event_type) on public.game_events to anon, authenticated;
grant select on public.game_events to authenticated;

-- Row rules: profiles -------------------------------------------------------------------------

drop policy if exists "Public can view profiles of published developers" on public.profiles;
create policy "Public can view profiles of published developers" on public.profiles
  for select to anon, authenticated
  using (exists (select 1 from public.games g
                 where g.developer_id = profiles.id and g.status = 'approved'));

drop policy if exists "Users can view own profile" on public.profiles;
create policy "Users can view own profile" on public.profiles
  for select to authenticated
  using (id = (select auth.uid()));

drop policy if exists "Admins can view every profile" on public.profiles;
create policy "Admins can view every profile" on public.profiles
  for select to authenticated
  using ((select private.is_admin()));

drop policy if exists "Users can update own profile" on public.profiles;
create policy "Users can update own profile" on public.profiles
  for update to authenticated
  using (id = (select auth.uid()))
  with check (id = (select auth.uid()));

-- Row rules: games ----------------------------------------------------------------------------

drop policy if exists "Public can view approved games" on public.games;
create policy "Public can view approved games" on public.games
  for select to anon, authenticated
  using (status = 'approved');

drop policy if exists "Developers view own games" on public.games;
create policy "Developers view own games" on public.games
  for select to authenticated
  using (developer_id = (select auth.uid()));

drop policy if exists "Admins view every game" on public.games;
create policy "Admins view every game" on public.games
  for select to authenticated
  using ((select private.is_admin()));

drop policy if exists "Developers submit own games" on public.games;
create policy "Developers submit own games" on public.games
  for insert to authenticated
  with check (developer_id = (select auth.uid()) and status in ('draft', 'pending'));

drop policy if exists "Developers attach files to own unapproved games" on public.games;
create policy "Developers attach files to own unapproved games" on public.games
  for update to authenticated
  using (developer_id = (select auth.uid()) and status in ('draft', 'pending', 'rejected'))
  with check (developer_id = (select auth.uid()) and status in ('draft', 'pending', 'rejected'));

drop policy if exists "Admins moderate games" on public.games;
create policy "Admins moderate games" on public.games
  for update to authenticated
  using ((select private.is_admin()))
  with check ((select private.is_admin()));

drop policy if exists "Admins delete games" on public.games;
create policy "Admins delete games" on public.games
  for delete to authenticated
  using ((select private.is_admin()));

-- Row rules: game images ----------------------------------------------------------------------

drop policy if exists "Public can view approved game images" on public.game_images;
create policy "Public can view approved game images" on public.game_images
  for select to anon, authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_images.game_id and g.status = 'approved'));

drop policy if exists "Developers view own game images" on public.game_images;
create policy "Developers view own game images" on public.game_images
  for select to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_images.game_id and g.developer_id = (select auth.uid())));

-- Once a game is approved its pictures are moderated content: only administrators add more.
drop policy if exists "Developers add images to own unapproved games" on public.game_images;
create policy "Developers add images to own unapproved games" on public.game_images
  for insert to authenticated
  with check (exists (select 1 from public.games g
                      where g.id = game_images.game_id
                        and g.developer_id = (select auth.uid())
                        and g.status in ('draft', 'pending', 'rejected')));

drop policy if exists "Admins manage game images" on public.game_images;
create policy "Admins manage game images" on public.game_images
  for all to authenticated
  using ((select private.is_admin()))
  with check ((select private.is_admin()));

-- Row rules: game events (anyone records them; the insert rule comes with the event types) ---

drop policy if exists "Developers read events of own games" on public.game_events;
create policy "Developers read events of own games" on public.game_events
  for select to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_events.game_id and g.developer_id = (select auth.uid())));

drop policy if exists "Admins read every game event" on public.game_events;
create policy "Admins read every game event" on public.game_events
  for select to authenticated
  using ((select private.is_admin()));

-- Storage -------------------------------------------------------------------------------------

-- Visitors read through the rules; accounts also write through them. Only build uploads
-- overwrite (insert ... on conflict do update), so the only update rule is the build one.
revoke all on storage.objects from anon, authenticated;
grant select on storage.objects to anon;
grant select, insert, update, delete on storage.objects to authenticated;
revoke all on storage.buckets from anon, authenticated;

drop policy if exists "Developers upload their own game files" on storage.objects;
create policy "Developers upload their own game files" on storage.objects
  for insert to authenticated
  with check (bucket_id in ('game-media', 'game-builds')
              and (storage.foldername(name))[1] = (select auth.uid())::text);

-- Applies to every game bucket on top of the bucket's own upload rule: a file goes into the
-- folder of one of the uploader's games that is not approved yet. Otherwise a creator could
-- place a file after approval at a path the moderated game already names.
drop policy if exists "Uploads go to the uploader's unapproved games" on storage.objects;
create policy "Uploads go to the uploader's unapproved games" on storage.objects
  as restrictive for insert to authenticated
  with check (bucket_id not in ('game-media', 'game-builds', 'game-videos')
              or (select private.is_admin())
              or ((storage.foldername(name))[1] = (select auth.uid())::text
                  and exists (select 1 from public.games g
                              where g.id::text = (storage.foldername(name))[2]
                                and g.developer_id = (select auth.uid())
                                and g.status in ('draft', 'pending', 'rejected'))));

drop policy if exists "Developers read their own game files" on storage.objects;
create policy "Developers read their own game files" on storage.objects
  for select to authenticated
  using (bucket_id in ('game-media', 'game-builds')
         and (storage.foldername(name))[1] = (select auth.uid())::text);

-- A build upload may overwrite its own earlier attempt, never a file of an approved game.
drop policy if exists "Developers replace builds of own unapproved games" on storage.objects;
create policy "Developers replace builds of own unapproved games" on storage.objects
  for update to authenticated
  using (bucket_id = 'game-builds'
         and (storage.foldername(name))[1] = (select auth.uid())::text
         and exists (select 1 from public.games g
                     where g.id::text = (storage.foldername(name))[2]
                       and g.developer_id = (select auth.uid())
                       and g.status in ('draft', 'pending', 'rejected')))
  with check (bucket_id = 'game-builds'
              and (storage.foldername(name))[1] = (select auth.uid())::text
              and exists (select 1 from public.games g
                          where g.id::text = (storage.foldername(name))[2]
                            and g.developer_id = (select auth.uid())
                            and g.status in ('draft', 'pending', 'rejected')));

drop policy if exists "Admins manage game files" on storage.objects;
create policy "Admins manage game files" on storage.objects
  for all to authenticated
  using (bucket_id in ('game-media', 'game-builds', 'game-videos') and (select private.is_admin()))
  with check (bucket_id in ('game-media', 'game-builds', 'game-videos') and (select private.is_admin()));
