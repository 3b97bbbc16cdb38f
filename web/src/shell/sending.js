// A form's request sent once: its button is disabled while it runs, so a second click does not
// send it twice, and a failure is told in the notification box.
import { errorText } from '../lib/text.js';
import { toast } from './toast.js';

export async function whileSending(button, work) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await work();
  } catch (failure) {
    toast(errorText(failure));
  } finally {
    button.disabled = false;
  }
}
