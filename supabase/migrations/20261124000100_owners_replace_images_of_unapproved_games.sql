-- A creator may remove picture rows of its own game while the game is not approved, as it may
-- already remove video rows: a submission sent again after a failure replaces the pictures the
-- creator chose anew, instead of showing the earlier ones beside them. Once a game is approved
-- its pictures are moderated content and only administrators change them.

drop policy if exists "Developers remove images of own unapproved games" on public.game_images;
create policy "Developers remove images of own unapproved games" on public.game_images
  for delete to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_images.game_id
                   and g.developer_id = (select auth.uid())
                   and g.status in ('draft', 'pending', 'rejected')));
