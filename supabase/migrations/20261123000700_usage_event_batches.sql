-- Anyone may record usage events, so one request records at most a small batch of them.

create or replace function private.limit_usage_event_batch() returns trigger
language plpgsql
set search_path = public, pg_temp
as $$
begin
  if current_user in ('anon', 'authenticated') and (select count(*) from recorded) > 20 then
    raise exception 'at most 20 usage events may be recorded at once'
      using errcode = '54000';
  end if;
  return null;
end
$$;
revoke all on function private.limit_usage_event_batch() from public, anon, authenticated;

drop trigger if exists limit_usage_event_batch on public.game_events;
create trigger limit_usage_event_batch
  after insert on public.game_events
  referencing new table as recorded
  for each statement execute function private.limit_usage_event_batch();
