// The studio directory. Its loader comes with the feature;
// until then the page shows its static markup.

export async function loadStudios() {}

export default {
  page: 'studios',
  load: loadStudios,
};
