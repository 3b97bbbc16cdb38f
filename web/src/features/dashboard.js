// The creator dashboard. Its loader comes with the feature;
// until then the page shows its static markup.

export async function loadDashboard() {}

export default {
  page: 'dashboard',
  load: loadDashboard,
};
