-- Limits the database puts on what accounts and client addresses add through the API: games and
-- releases per account a day, usage events per account and per address a minute. Each is a bucket of
-- limits.take, charged by the rows a statement adds; past it, the statement fails with the
-- API's 429 over_request_rate_limit and costs nothing. The services' and the owner's own
-- connections are not limited.
--
-- Adding the limit to another table is one statement (see releases below).

-- The client's address as the API passes it: the last entry of X-Forwarded-For in
-- `request.headers` (the local service passes the one client it trusts; earlier entries would
-- have come from the client itself).
create or replace function private.request_address() returns text
language sql stable
set search_path = pg_catalog, pg_temp
as $$
  select nullif(btrim(reverse(split_part(reverse(coalesce(
    nullif(current_setting('request.headers', true), '')::json ->> 'x-forwarded-for', '')), ',', 1))), '')
$$;
revoke all on function private.request_address() from public, anon, authenticated;

-- Takes `cost` tokens of the limit `name` from the request's account (a bucket of
-- `per_account`) and from its client address (`per_address`), each refilled over `period`;
-- a null capacity, or a request without an account or an address, leaves that bucket out.
-- Both are charged whatever the other answers, so that neither can be dodged through the
-- other. The subjects come from the request itself: a caller spends its own tokens only.
create or replace function private.take_request_tokens(name text, per_account integer,
                                                       per_address integer, period interval,
                                                       cost integer)
returns boolean
language plpgsql
security definer
set search_path = pg_catalog, pg_temp
as $$
declare
  account text := auth.uid()::text;
  address text := private.request_address();
  granted boolean := true;
  took boolean;
begin
  if cost < 1 then
    return true;
  end if;
  if per_account is not null and account is not null then
    took := limits.take(name || '_per_account', account, per_account, period, cost);
    granted := granted and took;
  end if;
  if per_address is not null and address is not null then
    took := limits.take(name || '_per_address', address, per_address, period, cost);
    granted := granted and took;
  end if;
  return granted;
end
$$;
revoke all on function private.take_request_tokens(text, integer, integer, interval, integer)
  from public;
grant execute on function private.take_request_tokens(text, integer, integer, interval, integer)
  to anon, authenticated;

-- After an insert of the API roles, for each statement with its rows as the transition table
-- `added`. Arguments: the limit's name, the rows an account may add ('' none), the rows an
-- address may add ('' none), the period over which they refill, and what the rows are, for
-- the message.
create or replace function private.limit_added_rows() returns trigger
language plpgsql
set search_path = public, private, pg_temp
as $$
declare
  per_account integer := nullif(tg_argv[1], '')::integer;
  per_address integer := nullif(tg_argv[2], '')::integer;
  period interval := tg_argv[3]::interval;
  added_rows integer;
begin
  if current_user not in ('anon', 'authenticated') then
    return null;
  end if;
  select count(*) into added_rows from added;
  if not private.take_request_tokens(tg_argv[0], per_account, per_address, period, added_rows) then
    raise sqlstate 'PGRST' using
      message = json_build_object(
        'code', 'over_request_rate_limit',
        'message', format('Too many %s added; try again later', tg_argv[4]),
        'details', concat_ws(', ',
          case when per_account is not null
               then format('at most %s per account every %s', per_account, period) end,
          case when per_address is not null
               then format('at most %s per address every %s', per_address, period) end),
        'hint', null)::text,
      detail = json_build_object('status', 429, 'headers', json_build_object())::text;
  end if;
  return null;
end
$$;
revoke all on function private.limit_added_rows() from public, anon, authenticated;

create or replace trigger limit_added_rows after insert on public.games
  referencing new table as added for each statement
  execute function private.limit_added_rows('games', '10', '', '1 day', 'games');

-- A withdrawn release gives nothing back: sending and withdrawing is bounded too.
create or replace trigger limit_added_rows after insert on public.game_releases
  referencing new table as added for each statement
  execute function private.limit_added_rows('releases', '20', '', '1 day', 'releases');

create or replace trigger limit_added_rows after insert on public.game_events
  referencing new table as added for each statement
  execute function private.limit_added_rows('usage_events', '120', '600', '1 minute',
                                            'usage events');
