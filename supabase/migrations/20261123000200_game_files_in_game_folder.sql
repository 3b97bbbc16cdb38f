-- Every file a game names lies in the folder of that very game, `<developer_id>/<game_id>/`:
-- otherwise a creator could point its own game at another creator's unreviewed build and, once
-- its game is approved, publish that build. Checked when a path is written, whoever writes it,
-- and again by the rules that make files of approved games public (rows written before this
-- check existed are not trusted).

-- Whether `path` names a file directly inside the folder of game `game_id` of `developer_id`.
create or replace function private.in_game_folder(path text, developer_id uuid, game_id uuid)
returns boolean
language sql immutable
set search_path = pg_temp
as $$
  select path like developer_id::text || '/' || game_id::text || '/_%'
         and position('/' in substr(path, char_length(developer_id::text || '/' || game_id::text || '/') + 1)) = 0
$$;
revoke all on function private.in_game_folder(text, uuid, uuid) from public;
grant execute on function private.in_game_folder(text, uuid, uuid) to anon, authenticated, service_role;

-- A path that changes must lie in the game's folder; an empty or missing path names no file.
-- A new build path without a new digest drops the old digest, which described other bytes.
create or replace function private.check_game_file_paths() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
declare
  column_name text;
  old_path text;
  new_path text;
begin
  foreach column_name in array array['icon_path', 'cover_path', 'banner_path', 'build_path'] loop
    new_path := to_jsonb(new) ->> column_name;
    old_path := case when tg_op = 'UPDATE' then to_jsonb(old) ->> column_name end;
    if coalesce(new_path, '') <> '' and new_path is distinct from old_path
       and not private.in_game_folder(new_path, new.developer_id, new.id) then
      raise exception '% must name a file in the folder %/%/ of this game', column_name, new.developer_id, new.id
        using errcode = '23514', constraint = 'games_file_paths_check';
    end if;
  end loop;
  if tg_op = 'UPDATE' and new.build_path is distinct from old.build_path
     and new.build_sha256 is not distinct from old.build_sha256 then
    new.build_sha256 := null;
  end if;
  return new;
end
$$;
revoke all on function private.check_game_file_paths() from public, anon, authenticated;

drop trigger if exists check_game_file_paths on public.games;
create trigger check_game_file_paths
  before insert or update on public.games
  for each row execute function private.check_game_file_paths();

-- Picture and video rows name files in their game's folder too.
create or replace function private.check_media_path() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
declare
  game record;
begin
  if tg_op = 'UPDATE' and new.storage_path is not distinct from old.storage_path
     and new.game_id is not distinct from old.game_id then
    return new;
  end if;
  select g.id, g.developer_id into game from public.games g where g.id = new.game_id;
  -- A missing game is refused by the foreign key.
  if found and not private.in_game_folder(new.storage_path, game.developer_id, game.id) then
    raise exception 'storage_path must name a file in the folder %/%/ of this game', game.developer_id, game.id
      using errcode = '23514', constraint = tg_table_name || '_storage_path_check';
  end if;
  return new;
end
$$;
revoke all on function private.check_media_path() from public, anon, authenticated;

drop trigger if exists check_media_path on public.game_images;
create trigger check_media_path
  before insert or update on public.game_images
  for each row execute function private.check_media_path();

drop trigger if exists check_media_path on public.game_videos;
create trigger check_media_path
  before insert or update on public.game_videos
  for each row execute function private.check_media_path();

-- The public rules of approved files, as before, plus the folder of the game that names them.
drop policy if exists "Public can download approved game builds" on storage.objects;
create policy "Public can download approved game builds" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'game-builds'
         and exists (select 1 from public.games g
                     where g.build_path = objects.name and g.status = 'approved'
                       and private.in_game_folder(objects.name, g.developer_id, g.id)));

drop policy if exists "Developers read their own game videos" on storage.objects;
create policy "Developers read their own game videos" on storage.objects
  for select to authenticated
  using (bucket_id = 'game-videos'
         and ((storage.foldername(name))[1] = (select auth.uid())::text
              or exists (select 1 from public.game_videos v
                         join public.games g on g.id = v.game_id
                         where v.storage_path = objects.name and g.status = 'approved'
                           and private.in_game_folder(objects.name, g.developer_id, g.id))));

drop policy if exists "Public can read approved game videos" on storage.objects;
create policy "Public can read approved game videos" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'game-videos'
         and exists (select 1 from public.game_videos v
                     join public.games g on g.id = v.game_id
                     where v.storage_path = objects.name and g.status = 'approved'
                       and private.in_game_folder(objects.name, g.developer_id, g.id)));
