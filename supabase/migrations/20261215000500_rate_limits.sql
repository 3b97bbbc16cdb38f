-- Rate limits shared by every instance of the services: one bucket of tokens per limit and
-- subject (an address, an account), refilled evenly over the limit's period. A limit is a name,
-- a capacity and a period, given by the caller: adding one is a call of limits.take with a new
-- name, from a service or from a trigger. Refused calls cost nothing. The buckets are unlogged:
-- after a crash they start full, which is the safe side for the people limited.

create schema if not exists limits;
revoke all on schema limits from public;

create unlogged table if not exists limits.buckets (
  name text not null,
  subject text not null,
  tokens double precision not null,
  updated_at timestamptz not null,
  full_at timestamptz not null,  -- when the bucket is full again, and so worth nothing
  primary key (name, subject)
);

create index if not exists buckets_full_at on limits.buckets (full_at);

-- Takes `cost` tokens from the bucket of (`name`, `subject`), which holds at most `capacity`
-- and refills `capacity` tokens per `period`; false, and nothing taken, when too few are left.
create or replace function limits.take(name text, subject text, capacity integer,
                                       period interval, cost integer default 1)
returns boolean
language plpgsql
security definer
set search_path = pg_catalog, pg_temp
as $$
declare
  at timestamptz := clock_timestamp();
  per_second double precision := capacity / greatest(extract(epoch from period), 0.001);
  available double precision;
  granted boolean;
begin
  if capacity < 1 or cost < 0 then
    raise exception 'limits.take: capacity must be positive and cost not negative';
  end if;
  insert into limits.buckets as b (name, subject, tokens, updated_at, full_at)
  values (take.name, take.subject, capacity, at, at)
  on conflict on constraint buckets_pkey do nothing;
  select least(capacity, b.tokens + extract(epoch from at - b.updated_at) * per_second)
    into available
    from limits.buckets b
   where b.name = take.name and b.subject = take.subject
     for update;
  granted := available >= cost;
  if granted then
    available := available - cost;
  end if;
  update limits.buckets b
     set tokens = available,
         updated_at = at,
         full_at = at + make_interval(secs => (capacity - available) / per_second)
   where b.name = take.name and b.subject = take.subject;
  return granted;
end
$$;

-- Drops the buckets that have filled up again; a missing bucket counts as full.
create or replace function limits.forget_full_buckets()
returns bigint
language sql
security definer
set search_path = pg_catalog, pg_temp
as $$
  with gone as (delete from limits.buckets where full_at < clock_timestamp() returning 1)
  select count(*) from gone
$$;

revoke all on function limits.take(text, text, integer, interval, integer) from public;
revoke all on function limits.forget_full_buckets() from public;
grant usage on schema limits to supabase_auth_admin, supabase_storage_admin;
grant execute on function limits.take(text, text, integer, interval, integer),
  limits.forget_full_buckets() to supabase_auth_admin, supabase_storage_admin;
