// The profile page. Its loader comes with the feature;
// until then the page shows its static markup.

export async function loadProfile() {}

export default {
  page: 'account',
  load: loadProfile,
};
