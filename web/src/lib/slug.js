// The address-safe form of a title: accents dropped, lower case, runs of anything else as "-".
export function slug(text) {
  const result = String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '')
    .slice(0, 60);
  return result || 'jeu';
}
