-- Games get an icon of their own, stored like their other pictures.

alter table public.games add column if not exists icon_path text;

alter table public.game_images drop constraint if exists game_images_image_type_check;
alter table public.game_images add constraint game_images_image_type_check
  check (image_type in ('icon', 'cover', 'banner', 'screenshot'));
