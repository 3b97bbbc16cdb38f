-- A creator takes its own unapproved game back to draft (withdrawn from review) and sends a
-- draft or a refused game for review again; every other change of the moderation columns stays
-- an administrator's. The row rules already keep a creator to its own unapproved games; this
-- narrows which moves of `status` the guard lets through: to `draft` or `pending`, from any
-- unapproved state. The refusal's reason stays, for the moderator to read beside the new
-- submission.
create or replace function private.guard_game_moderation() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
begin
  if current_user in ('anon', 'authenticated') and not private.is_admin()
     and ((new.status is distinct from old.status
           and not (old.status in ('draft', 'pending', 'rejected') and new.status in ('draft', 'pending')))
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
