-- The catalogue is read newest first, page by page ("order by published_at desc nulls last, id"):
-- an index in that order lets each page start at its place instead of sorting every approved
-- game again for every page. The existing (status, published_at desc) index puts nulls first,
-- so it cannot serve that order.
create index if not exists games_status_newest_idx
  on public.games (status, published_at desc nulls last, id);

-- Each game's videos are read with it, as its pictures already are through their own index.
create index if not exists game_videos_game_id_idx on public.game_videos (game_id);
