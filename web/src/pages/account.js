// The account page: the public profile's fields, and the account's e-mail beside the sign-out.
import { db } from '../session/client.js';
import { refresh } from '../session/session.js';
import { $ } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

// Each field of the form and where the profile row keeps it.
const FIELDS = [
  ['pName', (p) => p.display_name],
  ['pStudio', (p) => p.studio_name],
  ['pWebsite', (p) => p.website_url],
  ['pCountry', (p) => p.country],
  ['pBio', (p) => p.bio],
  ['pDiscord', (p) => p.social_links?.discord],
  ['pYoutube', (p) => p.social_links?.youtube],
];

async function loadProfile() {
  if (!state.session) {
    open('auth', { retour: '/compte' });
    return;
  }
  await refresh();
  if (!state.session) {
    open('auth', { retour: '/compte' });
    return;
  }
  $('accountEmail').textContent = state.session.user.email ?? '';
  const profile = state.profile ?? {};
  for (const [id, read] of FIELDS) {
    const value = read(profile);
    $(id).value = typeof value === 'string' ? value : '';
  }
}

async function save(event) {
  event.preventDefault();
  const session = state.session;
  if (!session) {
    open('auth', { retour: '/compte' });
    return;
  }
  const text = (id) => $(id).value.trim();
  const { data, error } = await db.from('profiles')
    .update({
      display_name: text('pName'),
      studio_name: text('pStudio'),
      country: text('pCountry'),
      bio: text('pBio'),
      website_url: text('pWebsite') || null,
      social_links: { discord: text('pDiscord'), youtube: text('pYoutube') },
    })
    .eq('id', session.user.id)
    .select('id');
  if (error) {
    toast(error.message);
    return;
  }
  // An account without a profile row matches nothing: nothing was stored, so say so.
  if (!data?.length) {
    toast('Profil introuvable : rien n’a été enregistré.');
    return;
  }
  await refresh();
  toast('Profil enregistré.');
}

export default {
  page: 'account',
  load: loadProfile,
  attach() {
    $('profileForm').addEventListener('submit', save);
  },
};
