// The catalogue the page benchmarks load: approved games of two creators, with texts of a
// realistic length and, for most of them, picture paths (files that do not exist: their cards
// switch once to the generated picture, as a broken address does).

export const GENRES = ['Aventure', 'Action', 'RPG', 'Réflexion', 'Course', 'Stratégie', 'Plateforme', 'Simulation'];

// Inserts `count` games into the stack's database. The table is then analysed, as the database's
// own autovacuum would have done long before visitors come: freshly filled, without statistics,
// its plans cost several times as much.
export async function seedGames(stack, count) {
  const [a, b] = await Promise.all([stack.createCreator(), stack.createAccount({ displayName: 'Sam', studioName: 'Forge Nébuleuse' })]);
  stack.sql(`
    set session_replication_role = replica; -- no per-row triggers: the directory is not measured
    insert into public.games (developer_id, title, slug, tagline, description, genre, status, featured,
                              published_at, version, platforms, cover_path, banner_path, icon_path)
    select case when n % 3 = 0 then :'b'::uuid else :'a'::uuid end,
           (array['Lumière', 'Écho', 'Forge', 'Jardin', 'Circuit', 'Rempart', 'Brume', 'Comète'])[1 + n % 8]
             || ' ' || (array['des Abysses', 'Stellaire', 'de Verre', 'Pixel', 'Nocturne', 'Céleste'])[1 + n % 6] || ' ' || n,
           'jeu-' || n,
           'Une aventure indépendante numéro ' || n || ', à découvrir seul ou à plusieurs.',
           repeat('Un monde à explorer, des énigmes à résoudre et des rencontres inattendues. ', 3),
           (:'genres'::text[])[1 + n % 8], 'approved', n % 20 = 0,
           now() - n * interval '1 hour', '1.' || (n % 10), array['Windows'],
           case when n % 4 <> 0 then 'x/' || n || '/cover.jpg' end,
           case when n % 4 <> 0 then 'x/' || n || '/banner.jpg' end,
           case when n % 4 <> 0 then 'x/' || n || '/icon.png' end
    from generate_series(1, :count) n;
    analyze public.games;`,
  { a: a.id, b: b.id, count, genres: `{${GENRES.join(',')}}` });
}
