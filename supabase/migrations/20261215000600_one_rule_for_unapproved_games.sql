-- What a creator may still change of its own game - the game row, its picture and video rows
-- and the files in its folder - follows one rule: the caller owns the game and the game is not
-- approved yet (draft, pending or rejected). Once approved, a game is moderated content and
-- only administrators change it. The rule is written once, in the functions below, and the
-- rules of those tables and of the game buckets call them.
--
-- The functions run with the caller's rights: they only look at the caller's own games, which
-- the caller reads anyway. Only signed-in accounts, the roles of the rules that call them, may
-- execute them.

-- Whether a game of `developer_id` in `status` is one of the caller's that it may still change.
create or replace function private.is_own_unapproved_game(developer_id uuid, status text)
returns boolean
language sql stable
set search_path = pg_temp
as $$
  select developer_id = auth.uid() and status in ('draft', 'pending', 'rejected')
$$;

-- The caller's games that it may still change. The developer test first narrows the search to
-- the caller's games by their index.
create or replace function private.own_unapproved_games() returns setof uuid
language sql stable
set search_path = pg_temp
as $$
  select g.id from public.games g
  where g.developer_id = auth.uid() and private.is_own_unapproved_game(g.developer_id, g.status)
$$;

-- Whether stored object `object_name` lies in the folder `<developer_id>/<game_id>/` of a game
-- the caller may still change, ids spelt as the database writes them. Sub-folders count as
-- inside; the rows of a game never name a file in one (private.in_game_folder).
create or replace function private.in_own_unapproved_game_folder(object_name text)
returns boolean
language sql stable
set search_path = pg_temp
as $$
  select exists (select 1 from private.own_unapproved_games() as game (id)
                 where starts_with(object_name, auth.uid()::text || '/' || game.id::text || '/'))
$$;

revoke all on function private.is_own_unapproved_game(uuid, text),
                       private.own_unapproved_games(),
                       private.in_own_unapproved_game_folder(text)
  from public;
grant execute on function private.is_own_unapproved_game(uuid, text),
                          private.own_unapproved_games(),
                          private.in_own_unapproved_game_folder(text)
  to authenticated;

-- Games: the creator corrects and attaches files to its games until they are approved.
drop policy if exists "Developers attach files to own unapproved games" on public.games;
create policy "Developers attach files to own unapproved games" on public.games
  for update to authenticated
  using (private.is_own_unapproved_game(developer_id, status))
  with check (private.is_own_unapproved_game(developer_id, status));

-- Picture and video rows.
drop policy if exists "Developers add images to own unapproved games" on public.game_images;
create policy "Developers add images to own unapproved games" on public.game_images
  for insert to authenticated
  with check (game_id in (select private.own_unapproved_games()));

drop policy if exists "Developers remove images of own unapproved games" on public.game_images;
create policy "Developers remove images of own unapproved games" on public.game_images
  for delete to authenticated
  using (game_id in (select private.own_unapproved_games()));

drop policy if exists "Developers manage videos for own unapproved games" on public.game_videos;
create policy "Developers manage videos for own unapproved games" on public.game_videos
  for all to authenticated
  using (game_id in (select private.own_unapproved_games()))
  with check (game_id in (select private.own_unapproved_games()));

-- Stored files: an upload to a game bucket goes into the folder of one of the uploader's
-- unapproved games; a build upload may overwrite its own earlier attempt there.
drop policy if exists "Uploads go to the uploader's unapproved games" on storage.objects;
create policy "Uploads go to the uploader's unapproved games" on storage.objects
  as restrictive for insert to authenticated
  with check (bucket_id not in ('game-media', 'game-builds', 'game-videos')
              or (select private.is_admin())
              or private.in_own_unapproved_game_folder(name));

drop policy if exists "Developers replace builds of own unapproved games" on storage.objects;
create policy "Developers replace builds of own unapproved games" on storage.objects
  for update to authenticated
  using (bucket_id = 'game-builds' and private.in_own_unapproved_game_folder(name))
  with check (bucket_id = 'game-builds' and private.in_own_unapproved_game_folder(name));
