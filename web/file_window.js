// Reads of the picked files through windows of 256 KiB: the core reads a
// bundle in many small pieces (a block table entry at a time), and each read
// of a File costs a slice of its own. Every file mounted through WORKERFS
// keeps the window it read last.
/* exported readInWindows */
'use strict';

function readInWindows(core) {
  const WindowBytes = 256 * 1024;
  const reader = new FileReaderSync();
  core.FS.filesystems.WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    if (position >= node.size) return 0;
    const end = Math.min(position + length, node.size);
    let window = node.readWindow;
    if (!window || position < window.start || end > window.start + window.bytes.length) {
      const windowEnd = Math.min(node.size, Math.max(end, position + WindowBytes));
      let bytes;
      try {
        bytes = new Uint8Array(reader.readAsArrayBuffer(node.contents.slice(position, windowEnd)));
      } catch (error) {
        // The file was moved, deleted or changed since it was picked: a
        // failed read, as a disc taken out mid-read is to the native
        // programs, rather than an error that ends the worker's task.
        throw new core.FS.ErrnoError(29); // EIO
      }
      window = {start: position, bytes};
      node.readWindow = window;
    }
    buffer.set(window.bytes.subarray(position - window.start, end - window.start), offset);
    return end - position;
  };
}
