// One project of the creator that players do not see yet (a published game opens its public
// page instead): its state, the reason of a refusal, and what the creator can do with it:
// "Modifier" opens the submission form filled with what was sent, "Retirer" takes it back from
// the review to a draft.
import { badgeClass, shortDate, statusLabel } from '../lib/games.js';
import { coverPicture } from '../parts/moderation.js';
import { db } from '../session/client.js';
import { $, el, empty } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

const STATE_TEXTS = {
  pending: 'En attente de validation : Tessaly examine votre jeu. Vous pouvez encore le modifier, ou le retirer de la validation.',
  rejected: 'À corriger : Tessaly a refusé votre jeu. Modifiez-le en tenant compte du motif ci-dessous, puis envoyez-le à nouveau.',
  draft: 'Brouillon : ce jeu n’est pas soumis à Tessaly. Modifiez-le, puis envoyez-le pour validation.',
};
const GONE = 'Ce projet n’existe plus.';
// The statuses a creator can take back from the review.
const WITHDRAWABLE = ['pending', 'rejected'];

const button = (className, text, action) => {
  const control = el('button', { className, text, attributes: { type: 'button' } });
  control.addEventListener('click', () => action(control));
  return control;
};

async function withdraw(game, control) {
  const question = `Retirer « ${game.title} » de la validation ? Il redevient un brouillon, que vous pourrez modifier et envoyer à nouveau.`;
  if (!window.confirm(question)) return;
  control.disabled = true;
  const { data, error } = await db.from('games').update({ status: 'draft' }).eq('id', game.id).in('status', WITHDRAWABLE).select('id');
  control.disabled = false;
  if (error) {
    toast(error.message);
    return;
  }
  toast(data?.length ? 'Projet retiré : il est de nouveau en brouillon.' : 'Ce projet a changé entre-temps : rien n’a été modifié.');
  await openProject({ id: game.id });
}

function render(game) {
  const pieces = [game.genre || 'Jeu', `envoyé le ${shortDate(game.created_at)}`];
  if (game.version) pieces.push(`version ${game.version}`);
  const reason = game.rejection_reason
    ? [el('div', { className: 'project-reason' }, [
      el('b', { text: game.status === 'rejected' ? 'Motif du refus' : 'Motif du refus précédent' }),
      el('span', { text: game.rejection_reason }),
    ])]
    : [];
  const actions = [button('btn primary', 'Modifier', () => open('create', { id: game.id }))];
  if (WITHDRAWABLE.includes(game.status)) actions.push(button('btn danger', 'Retirer', (control) => withdraw(game, control)));
  $('projectContent').replaceChildren(
    el('div', { className: 'project-head' }, [
      coverPicture(game, `Couverture ${game.title}`),
      el('div', {}, [
        el('span', { className: badgeClass(game.status), text: statusLabel(game.status) }),
        el('h2', { text: game.title }),
        el('p', { className: 'sub', text: pieces.join(' · ') }),
      ]),
    ]),
    el('p', { className: 'project-state', text: STATE_TEXTS[game.status] ?? '' }),
    ...reason,
    el('div', { className: 'project-actions' }, actions),
  );
}

// Fills the page with the creator's game `id`; a published game opens its public page instead.
async function openProject({ id } = {}, { fromAddress = false } = {}) {
  const session = state.session;
  if (!session || !id) return false;
  const { data: game, error } = await db.from('games').select('*,game_images(image_type,storage_path)')
    .eq('id', id).eq('developer_id', session.user.id).maybeSingle();
  if (error) {
    toast(error.message);
    return false;
  }
  if (!game) {
    if (!fromAddress) {
      toast(GONE);
      return false;
    }
    $('projectContent').replaceChildren(empty(GONE));
    return true;
  }
  if (game.status === 'approved') {
    open('game', { slug: game.slug || game.id });
    return false;
  }
  render(game);
  return true;
}

export default {
  page: 'project',
  open: openProject,
};
