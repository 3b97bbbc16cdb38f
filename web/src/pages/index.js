// Every page with a script, in the order their handlers are attached at start-up. Each names its
// section (`page`) and may give the loader run on every visit (`load`), what opening it on one item
// does (`open`, see shell/navigation.js) and its handlers, attached once (`attach`).
import account from './account.js';
import admin from './admin.js';
import adminReview from './admin-review.js';
import auth from './auth.js';
import catalog from './catalog.js';
import create from './create.js';
import dashboard from './dashboard.js';
import game from './game.js';
import library from './library.js';
import project from './project.js';
import recovery from './recovery.js';
import studio from './studio.js';
import studios from './studios.js';

export const pages = [auth, recovery, account, admin, adminReview, catalog, game, library, studios, studio, dashboard, project, create];
