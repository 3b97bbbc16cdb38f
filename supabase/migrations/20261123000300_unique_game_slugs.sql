-- One game per slug. The desktop application installs a game into a folder named after its
-- slug (letters, digits, '-' and '_' kept, cut to 64 characters, "game" when nothing is left),
-- so two games must not share that folder name either: one install would delete the other's
-- files and "Jouer" would start the wrong game.

create or replace function private.install_folder(slug text) returns text
language sql immutable
set search_path = pg_temp
as $$
  select coalesce(nullif(left(regexp_replace(slug, '[^A-Za-z0-9_-]', '', 'g'), 64), ''), 'game')
$$;
revoke all on function private.install_folder(text) from public;
grant execute on function private.install_folder(text) to anon, authenticated, service_role;

-- Games that already share a slug or a folder keep the oldest as it is; the others get a suffix
-- from their id, so that the constraints below can be added.
do $$
begin
  if not exists (select 1 from pg_constraint
                 where conrelid = 'public.games'::regclass and conname = 'games_slug_key') then
    with ranked as (
      select id, slug,
             row_number() over (partition by private.install_folder(slug) order by created_at, id) as rank
      from public.games)
    update public.games g
      set slug = left(private.install_folder(r.slug), 55) || '-' || left(replace(g.id::text, '-', ''), 8)
      from ranked r
      where r.id = g.id and r.rank > 1;
    alter table public.games add constraint games_slug_key unique (slug);
  end if;
end
$$;

create unique index if not exists games_install_folder_key
  on public.games (private.install_folder(slug));
