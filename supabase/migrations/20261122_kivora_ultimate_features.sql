-- Game videos, recorded privacy consents, downloads of approved builds, the four usage events
-- and the public studio directory kept in step with profiles and games.

-- The video bucket.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('game-videos', 'game-videos', true, 262144000,
        array['video/mp4', 'video/webm', 'video/quicktime'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

-- Stored files are readable through the rules below.
grant select on storage.objects to anon, authenticated;

-- Video rows.
create table if not exists public.game_videos (
  id uuid primary key default gen_random_uuid(),
  game_id uuid not null references public.games (id) on delete cascade,
  storage_path text not null unique,
  title text not null default '',
  sort_order integer not null default 0,
  mime_type text not null default 'video/mp4',
  file_size bigint not null default 0,
  created_at timestamptz not null default now()
);
alter table public.game_videos enable row level security;
grant select, insert, update, delete on public.game_videos to authenticated;
grant select on public.game_videos to anon;

drop policy if exists "Public can view approved game videos metadata" on public.game_videos;
create policy "Public can view approved game videos metadata" on public.game_videos
  for select to anon, authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_videos.game_id and g.status = 'approved'));

drop policy if exists "Developers manage videos for own unapproved games" on public.game_videos;
create policy "Developers manage videos for own unapproved games" on public.game_videos
  for all to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_videos.game_id
                   and g.developer_id = (select auth.uid())
                   and g.status in ('draft', 'pending', 'rejected')))
  with check (exists (select 1 from public.games g
                      where g.id = game_videos.game_id
                        and g.developer_id = (select auth.uid())
                        and g.status in ('draft', 'pending', 'rejected')));

drop policy if exists "Admins manage game videos" on public.game_videos;
create policy "Admins manage game videos" on public.game_videos
  for all to authenticated
  using ((select private.is_admin()))
  with check ((select private.is_admin()));

-- Video files.
drop policy if exists "Developers upload their own game videos" on storage.objects;
create policy "Developers upload their own game videos" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'game-videos'
              and (storage.foldername(name))[1] = (select auth.uid())::text);

drop policy if exists "Developers read their own game videos" on storage.objects;
create policy "Developers read their own game videos" on storage.objects
  for select to authenticated
  using (bucket_id = 'game-videos'
         and ((storage.foldername(name))[1] = (select auth.uid())::text
              or exists (select 1 from public.game_videos v
                         join public.games g on g.id = v.game_id
                         where v.storage_path = objects.name and g.status = 'approved')));

drop policy if exists "Public can read approved game videos" on storage.objects;
create policy "Public can read approved game videos" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'game-videos'
         and exists (select 1 from public.game_videos v
                     join public.games g on g.id = v.game_id
                     where v.storage_path = objects.name and g.status = 'approved'));

-- Privacy consents.
create table if not exists public.privacy_consents (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  policy_version text not null,
  accepted_at timestamptz not null default now(),
  created_at timestamptz not null default now(),
  unique (user_id, policy_version)
);
alter table public.privacy_consents enable row level security;
grant select, insert on public.privacy_consents to authenticated;

drop policy if exists "Users can read own privacy consents" on public.privacy_consents;
create policy "Users can read own privacy consents" on public.privacy_consents
  for select to authenticated
  using (user_id = (select auth.uid()) or (select private.is_admin()));

drop policy if exists "Users can record own privacy consent" on public.privacy_consents;
create policy "Users can record own privacy consent" on public.privacy_consents
  for insert to authenticated
  with check (user_id = (select auth.uid()));

-- Builds of approved games.
grant select on storage.objects to anon, authenticated;

drop policy if exists "Public can download approved game builds" on storage.objects;
create policy "Public can download approved game builds" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'game-builds'
         and exists (select 1 from public.games g
                     where g.build_path = objects.name and g.status = 'approved'));

-- Usage events.
alter table public.game_events drop constraint if exists game_events_event_type_check;
alter table public.game_events add constraint game_events_event_type_check
  check (event_type in ('view', 'download', 'install', 'play'));

drop policy if exists "Anyone can record game views and downloads" on public.game_events;
create policy "Anyone can record game views and downloads" on public.game_events
  for insert to anon, authenticated
  with check (event_type in ('view', 'download', 'install', 'play')
              and exists (select 1 from public.games g
                          where g.id = game_events.game_id and g.status = 'approved'));

-- The studio directory, formerly a view.
do $$
begin
  if exists (select 1 from pg_class c join pg_namespace n on n.oid = c.relnamespace
             where n.nspname = 'public' and c.relname = 'public_studios' and c.relkind = 'v') then
    drop view public.public_studios;
  end if;
end
$$;

create table if not exists public.public_studios (
  id uuid primary key references public.profiles (id) on delete cascade,
  display_name text not null default '',
  studio_name text not null default '',
  bio text not null default '',
  website_url text,
  discord_url text,
  avatar_path text,
  social_links jsonb not null default '{}'::jsonb,
  country text not null default '',
  public_contact boolean not null default false,
  published_games integer not null default 0,
  latest_release timestamptz
);
alter table public.public_studios enable row level security;
revoke all on public.public_studios from anon, authenticated;
grant select on public.public_studios to anon, authenticated;

drop policy if exists "Public can view published studio profiles" on public.public_studios;
create policy "Public can view published studio profiles" on public.public_studios
  for select to anon, authenticated
  using (published_games > 0);

-- Synchronisation. The functions run with their owner's rights: no client role may write
-- the directory.
create or replace function private.sync_public_studio(p_user_id uuid) returns void
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
begin
  insert into public.public_studios
    (id, display_name, studio_name, bio, website_url, discord_url, avatar_path, social_links,
     country, public_contact, published_games, latest_release)
  select p.id, p.display_name, p.studio_name, p.bio, p.website_url, p.discord_url, p.avatar_path,
         p.social_links, p.country, p.public_contact, count(g.id)::integer, max(g.published_at)
  from public.profiles p
  left join public.games g on g.developer_id = p.id and g.status = 'approved'
  where p.id = p_user_id
  group by p.id
  having count(g.id) > 0
  on conflict (id) do update
    set display_name = excluded.display_name,
        studio_name = excluded.studio_name,
        bio = excluded.bio,
        website_url = excluded.website_url,
        discord_url = excluded.discord_url,
        avatar_path = excluded.avatar_path,
        social_links = excluded.social_links,
        country = excluded.country,
        public_contact = excluded.public_contact,
        published_games = excluded.published_games,
        latest_release = excluded.latest_release;

  if not found then
    delete from public.public_studios where id = p_user_id;
  end if;
end
$$;

create or replace function private.sync_public_studio_from_profile() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
begin
  perform private.sync_public_studio(new.id);
  return new;
end
$$;

create or replace function private.sync_public_studio_from_game() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
begin
  if tg_op = 'DELETE' then
    perform private.sync_public_studio(old.developer_id);
    return old;
  end if;
  perform private.sync_public_studio(new.developer_id);
  if tg_op = 'UPDATE' and new.developer_id is distinct from old.developer_id then
    perform private.sync_public_studio(old.developer_id);
  end if;
  return new;
end
$$;

-- Every change of a profile or a game refreshes its developer's directory entry.
drop trigger if exists sync_public_studio_profile on public.profiles;
create trigger sync_public_studio_profile
  after insert or update on public.profiles
  for each row execute function private.sync_public_studio_from_profile();

drop trigger if exists sync_public_studio_game on public.games;
create trigger sync_public_studio_game
  after insert or update or delete on public.games
  for each row execute function private.sync_public_studio_from_game();

-- Fill the directory once.
do $$
begin
  perform private.sync_public_studio(p.id) from public.profiles p;
end
$$;
