// The page state: script-wide values reset only by reloading the page.
export const state = {
  session: null, // the backend session of the signed-in user
  profile: null, // that user's `profiles` row
  isAdmin: false, // the row's `role` is `admin`
  games: [], // the approved games, in the order the catalogue loads them
  catalogue: 'loading', // `games` is being read for the first time, is `loaded`, or `failed` to be read
  genre: 'Tous', // the catalogue's genre filter
  authMode: 'login', // the sign-in form's tab, `login` or `signup`
  adminFilter: 'pending', // the moderation list's status filter
  favoriteOnly: false, // the catalogue shows favourites only
  installedGames: [], // the last list read from the local registry
  trackedViews: new Set(), // game ids (as text) whose view was counted since the page loaded
};

let settle;
const settled = new Promise((resolve) => { settle = resolve; });

// Resolves once the first reading of the catalogue has ended, read or not.
export const firstCatalogue = () => settled;

// Called by the catalogue after each reading.
export function catalogueSettled() {
  settle();
}
