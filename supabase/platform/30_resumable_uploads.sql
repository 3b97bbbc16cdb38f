-- Unfinished resumable uploads: the storage service's own bookkeeping, which every instance of
-- it reads, so that any of them can take the next piece. The bytes live in the object store (an
-- S3 multipart upload bound for the object's final key, named by `multipart`) or in the
-- service's folder. `lease_token` and `lease_until` let one request at a time append; a lease
-- that was not renewed in time has lapsed. Out of reach of the API roles.

create table if not exists storage.resumable_uploads (
  id text primary key,
  bucket_id text not null,
  name text not null,
  owner text not null default '',  -- the account id; '' for a visitor
  media_type text not null,
  cache_control text not null,
  upsert boolean not null,
  length bigint not null check (length >= 0),
  version text not null unique,  -- of the object once stored; names its blob
  multipart text not null default '',
  created_at timestamptz not null default now(),
  last_activity_at timestamptz not null default now(),
  lease_token text,
  lease_until timestamptz
);

create index if not exists resumable_uploads_owner on storage.resumable_uploads (owner);
create index if not exists resumable_uploads_last_activity
  on storage.resumable_uploads (last_activity_at);

alter table storage.resumable_uploads owner to supabase_storage_admin;
alter table storage.resumable_uploads enable row level security;
revoke all on storage.resumable_uploads from anon, authenticated, service_role;
