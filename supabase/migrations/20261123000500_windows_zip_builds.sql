-- Browsers on Windows report a ZIP file as application/x-zip-compressed or, often, as
-- application/octet-stream: builds are accepted under all three types.

update storage.buckets
  set allowed_mime_types = array['application/zip', 'application/x-zip-compressed',
                                 'application/octet-stream']
  where id = 'game-builds';
