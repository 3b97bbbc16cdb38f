// The moderation list. Its loader comes with the feature;
// until then the page shows its static markup.

export async function loadAdmin() {}

export default {
  page: 'admin',
  load: loadAdmin,
};
