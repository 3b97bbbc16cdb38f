-- The SHA-256 digest of a game's build, so that installers can refuse bytes that are not the
-- ones the creator sent. Written by the owner together with the build path; read wherever the
-- game row is readable.

alter table public.games add column if not exists build_sha256 text;

alter table public.games drop constraint if exists games_build_sha256_check;
alter table public.games add constraint games_build_sha256_check
  check (build_sha256 is null or build_sha256 ~ '^[0-9a-f]{64}$');

grant insert (build_sha256), update (build_sha256) on public.games to authenticated;
