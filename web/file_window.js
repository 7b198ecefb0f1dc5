// Reads of the picked files through windows: the core reads a bundle in many
// small pieces (a block table entry at a time), and each read of a File
// costs a slice of its own. Every file mounted through WORKERFS keeps the
// window it read last. A window starts at 256 KiB; while the reads go on
// through the file in order (a track streaming), each next window is twice
// the one before, up to 2 MiB: each slice costs a few milliseconds of its
// own besides its bytes, and reads that jump about (the survey of the
// tracks, a seek) stay small, as does what is read past a track's end.
/* exported readInWindows */
'use strict';

function readInWindows(core) {
  const FirstWindowBytes = 256 * 1024;
  const LargestWindowBytes = 2 * 1024 * 1024;
  const reader = new FileReaderSync();
  core.FS.filesystems.WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    if (position >= node.size) return 0;
    const end = Math.min(position + length, node.size);
    let window = node.readWindow;
    if (!window || position < window.start || end > window.start + window.bytes.length) {
      const onward = window && position >= window.start &&
                     position <= window.start + window.bytes.length;
      const size = onward ? Math.min(2 * window.size, LargestWindowBytes) : FirstWindowBytes;
      const windowEnd = Math.min(node.size, Math.max(end, position + size));
      let bytes;
      try {
        bytes = new Uint8Array(reader.readAsArrayBuffer(node.contents.slice(position, windowEnd)));
      } catch (error) {
        // The file was moved, deleted or changed since it was picked: a
        // failed read, as a disc taken out mid-read is to the native
        // programs, rather than an error that ends the worker's task.
        throw new core.FS.ErrnoError(29); // EIO
      }
      window = {start: position, size, bytes};
      node.readWindow = window;
    }
    buffer.set(window.bytes.subarray(position - window.start, end - window.start), offset);
    return end - position;
  };
}
