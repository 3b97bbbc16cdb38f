-- Roles and schema rights that a hosted project has before any migration of ours runs.
--   anon           a visitor without a session
--   authenticated  a signed-in account; its id comes from the request's JWT claims
--   service_role   the project's own trusted services; bypasses row-level security
--   authenticator  the login role of the API: it connects, then switches per transaction with
--                  `set local role <role>` and set_config('request.jwt.claims', <json>, true);
--                  it can become anon or authenticated and nothing else, so a request can never
--                  reach past the row rules
--   supabase_auth_admin, supabase_storage_admin  privileged logins of the auth and storage
--                  services; they own the `auth` and `storage` schemas. The storage service also
--                  writes objects as the caller, so it may become anon or authenticated too.
-- Roles are cluster-wide, so every statement checks first and the file can run in any database.

do $$
declare
  r record;
begin
  for r in
    select * from (values
      ('anon', 'nologin noinherit'),
      ('authenticated', 'nologin noinherit'),
      ('service_role', 'nologin noinherit bypassrls'),
      ('authenticator', 'login noinherit'),
      ('supabase_auth_admin', 'login noinherit'),
      ('supabase_storage_admin', 'login noinherit')
    ) as roles (name, options)
  loop
    if not exists (select 1 from pg_roles where rolname = r.name) then
      execute format('create role %I %s', r.name, r.options);
    end if;
  end loop;
  -- Older set-ups let the API's login become service_role as well.
  if exists (select 1 from pg_auth_members m
             where m.roleid = 'service_role'::regrole and m.member = 'authenticator'::regrole) then
    revoke service_role from authenticator;
  end if;
end
$$;

grant anon, authenticated to authenticator;
grant anon, authenticated to supabase_storage_admin;

grant usage on schema public to anon, authenticated, service_role;

-- A hosted project grants broad rights on new objects in `public`; row-level security and the
-- migrations' own grants and revokes are what protect the data.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
