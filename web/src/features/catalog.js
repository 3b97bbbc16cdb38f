// The catalogue and the home page. Its loader comes with the feature;
// until then the page shows its static markup.

export async function loadCatalog() {}

export default {
  page: 'catalog',
  load: loadCatalog,
};
