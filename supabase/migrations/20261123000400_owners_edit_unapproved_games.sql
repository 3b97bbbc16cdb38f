-- A creator may correct the descriptive fields of its own game while it is not approved
-- (draft, pending or rejected), for instance when a failed submission is sent again. The row
-- rule "Developers attach files to own unapproved games" already limits updates to those games;
-- the moderation columns and `developer_id` stay out of reach (column rights and the
-- moderation guard).

grant update (developer_name, title, slug, short_description, tagline, description, genre,
              platforms, languages, version, age_rating, website_url, discord_url, download_url,
              requirements, controls, content_warnings, developer_notes)
  on public.games to authenticated;
