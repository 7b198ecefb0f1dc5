// What the page keeps per bundle in the browser's storage: the position and
// the volume, under the bundle's identity (its length and a hash of its
// first bytes, as zelvor-play's saved positions are kept).
const Prefix = 'zelvortrack:';

export function loadSaved(identity) {
  try {
    const saved = JSON.parse(localStorage.getItem(Prefix + identity));
    if (saved && Number.isInteger(saved.track) && Number.isFinite(saved.frame)) return saved;
  } catch (error) {
    // Storage refused or its text damaged: start from the beginning.
  }
  return null;
}

export function saveSaved(identity, saved) {
  try {
    localStorage.setItem(Prefix + identity, JSON.stringify(saved));
  } catch (error) {
    // Storage full or refused (a private window): nothing is kept.
  }
}

export function formatTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
