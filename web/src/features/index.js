// The page features, in the order their handlers are attached at start-up. Each names its page,
// the loader that `go` starts on every visit of it, and an optional `attach` for its handlers.
import account from './account.js';
import admin from './admin.js';
import adminReview from './admin-review.js';
import catalog from './catalog.js';
import dashboard from './dashboard.js';
import install from './install.js';
import library from './library.js';
import studios from './studios.js';
import submission from './submission.js';

export const features = [account, admin, adminReview, catalog, library, install, studios, dashboard, submission];
