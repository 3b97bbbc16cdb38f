-- The developer's notes to the moderators are private: the game's owner and administrators read
-- them, nobody else. Row rules cannot hide one column of a public row, so the notes live in a
-- table of their own. The `developer_notes` column of `games` stays writable, so that a
-- submission may still send the notes with the game, but it never keeps a value: what is
-- written there moves to `game_private_notes` in the same statement.

create table if not exists public.game_private_notes (
  -- Checked at commit: the notes of a new game are written just before its row.
  game_id uuid primary key references public.games (id) on delete cascade
    deferrable initially deferred,
  developer_notes text not null default '',
  updated_at timestamptz not null default now()
);
alter table public.game_private_notes enable row level security;
revoke all on public.game_private_notes from anon, authenticated;
grant select, insert, update on public.game_private_notes to authenticated;
grant all on public.game_private_notes to service_role;

drop policy if exists "Developers manage notes of own games" on public.game_private_notes;
create policy "Developers manage notes of own games" on public.game_private_notes
  for all to authenticated
  using (exists (select 1 from public.games g
                 where g.id = game_private_notes.game_id and g.developer_id = (select auth.uid())))
  with check (exists (select 1 from public.games g
                      where g.id = game_private_notes.game_id
                        and g.developer_id = (select auth.uid())));

drop policy if exists "Admins read notes of every game" on public.game_private_notes;
create policy "Admins read notes of every game" on public.game_private_notes
  for select to authenticated
  using ((select private.is_admin()));

-- Runs with its owner's rights: the games row being inserted is not visible yet to the row
-- rules of the notes table. It only runs for a games row that the caller may write, and a row
-- that a rule refuses afterwards takes its notes down with the whole statement.
create or replace function private.move_developer_notes() returns trigger
language plpgsql security definer
set search_path = public, private, pg_temp
as $$
begin
  if coalesce(new.developer_notes, '') <> '' then
    insert into public.game_private_notes (game_id, developer_notes)
    values (new.id, new.developer_notes)
    on conflict (game_id) do update
      set developer_notes = excluded.developer_notes, updated_at = now();
    new.developer_notes := '';
  end if;
  return new;
end
$$;
revoke all on function private.move_developer_notes() from public, anon, authenticated;

drop trigger if exists move_developer_notes on public.games;
create trigger move_developer_notes
  before insert or update of developer_notes on public.games
  for each row execute function private.move_developer_notes();

-- Notes kept so far move once.
insert into public.game_private_notes (game_id, developer_notes)
  select id, developer_notes from public.games where developer_notes <> ''
  on conflict (game_id) do nothing;
update public.games set developer_notes = '' where developer_notes <> '';
