// Keeping the music: the tracks the user ticks, written as FLAC or WAV by
// the worker that measures the loudness (as zelvor-export writes them, with
// its tags and ReplayGain figures), downloaded as one zip with the playlist.
const ZipName = 'Zelvor Soundtrack.zip';

export function setUpExport(measurer) {
  const $ = (id) => document.getElementById(id);
  const ui = {
    section: $('keep'), tracks: $('export-tracks'), format: $('export-format'),
    all: $('export-all'), start: $('export-start'), progress: $('export-progress'),
    message: $('export-message'),
  };
  let running = false;

  const boxes = () => [...ui.tracks.querySelectorAll('input[type=checkbox]')];
  const showAll = () => {
    ui.all.textContent = boxes().every((box) => box.checked) ? 'Select none' : 'Select all';
  };
  const finish = (text) => {
    running = false;
    ui.start.disabled = false;
    ui.progress.hidden = true;
    ui.message.textContent = text;
  };

  ui.all.addEventListener('click', () => {
    const tick = !boxes().every((box) => box.checked);
    for (const box of boxes()) box.checked = tick;
    showAll();
  });
  ui.tracks.addEventListener('change', showAll);
  ui.start.addEventListener('click', () => {
    const numbers = boxes().filter((box) => box.checked).map((box) => Number(box.value));
    if (running) return;
    if (numbers.length === 0) {
      ui.message.textContent = 'Tick the tracks to download first.';
      return;
    }
    running = true;
    ui.start.disabled = true;
    ui.progress.hidden = false;
    ui.progress.removeAttribute('value');
    ui.message.textContent = 'Measuring the loudness of every track for the ReplayGain tags…';
    measurer.postMessage({type: 'export', numbers, format: ui.format.value});
  });

  return {
    // The tracks of the bundle just opened, every playable one ticked; an
    // export of the bundle before ends with it.
    list(tracks) {
      if (running) finish('');
      ui.message.textContent = '';
      ui.tracks.replaceChildren(...tracks.filter((track) => !track.missing).map((track) => {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.value = String(track.number);
        box.checked = !track.problem;
        label.append(box, ` ${track.number} ${track.title}`);
        return label;
      }));
      showAll();
      ui.section.hidden = tracks.length === 0;
    },
    // What the worker says of the export.
    news(message) {
      if (!running) return;
      if (message.type === 'export-progress' && !message.measuring) {
        ui.progress.max = message.total;
        ui.progress.value = message.done;
        ui.message.textContent = `Writing track ${Math.min(message.done + 1, message.total)} of ${message.total}…`;
      } else if (message.type === 'exported') {
        const problems = message.problems.join(' ');
        if (message.zip === null) {
          finish(`Nothing was written. ${problems}`);
          return;
        }
        const url = URL.createObjectURL(message.zip);
        const link = document.createElement('a');
        link.href = url;
        link.download = ZipName;
        document.body.append(link);
        link.click();
        link.remove();
        // The download has taken the zip by then; the URL is not needed.
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        const files = message.written === 1 ? '1 track' : `${message.written} tracks`;
        finish(`${ZipName} downloaded: ${files}. ${problems}`.trim());
      }
    },
  };
}
