// The audio graph's source: plays the chunks the worker streams, in order and
// back to back, tells the worker what it has used up and the page where
// playback is.
/* global sampleRate, registerProcessor, AudioWorkletProcessor */
'use strict';

const StreamRate = 22050;
// How often the page hears of the position: every 8 quanta, about 46 ms.
const ReportQuanta = 8;

class ZelvorSource extends AudioWorkletProcessor {
  constructor() {
    super();
    this.gen = -1;
    this.chunks = [];
    this.at = 0; // frame inside the first chunk
    this.step = StreamRate / sampleRate; // frames of the stream per output frame
    this.phase = 0;
    this.quanta = 0;
    this.track = -1;
    this.ended = false;
    this.capture = null; // the samples played, while the page asks for them
    this.output = false; // capture what is played after the gain, not the decoded samples
    this.factors = []; // each track's loudness gain, as a factor; 1 when not given
    this.worker = null;
    this.port.onmessage = (event) => this.fromPage(event.data);
  }

  fromPage(message) {
    if (message.type === 'worker') {
      this.worker = message.port;
      this.worker.onmessage = (event) => this.fromWorker(event.data);
    } else if (message.type === 'gains') {
      this.factors = message.factors;
    } else if (message.type === 'capture') {
      if (message.on) {
        this.capture = [];
        this.output = message.output === true;
      } else {
        const samples = this.capture === null ? [] : this.capture;
        this.capture = null;
        this.port.postMessage({type: 'captured', samples: this.output ? Float32Array.from(samples)
          : Int16Array.from(samples)});
      }
    }
  }

  fromWorker(message) {
    if (message.type === 'flush') {
      this.gen = message.gen;
      this.chunks = [];
      this.at = 0;
      this.phase = 0;
      this.ended = false;
      this.track = -1;
      // A capture holds what the latest stream played.
      if (this.capture !== null) this.capture = [];
    } else if (message.gen === this.gen) {
      if (message.type === 'chunk') {
        this.chunks.push(message);
      } else if (message.type === 'end') {
        this.ended = true;
      }
    }
  }

  // The next frame of the stream, or null when none is queued.
  nextFrame() {
    while (this.chunks.length > 0 && this.at * 2 >= this.chunks[0].samples.length) {
      const used = this.chunks.shift();
      this.at = 0;
      this.worker.postMessage({type: 'consumed', gen: this.gen, frames: used.samples.length / 2});
    }
    if (this.chunks.length === 0) return null;
    const chunk = this.chunks[0];
    if (chunk.track !== this.track) {
      this.track = chunk.track;
      this.report(chunk);
    }
    return chunk;
  }

  report(chunk) {
    this.port.postMessage({type: 'position', gen: this.gen, track: chunk.track,
                           frame: chunk.frame + this.at});
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let played = false;
    for (let i = 0; i < left.length; ++i) {
      const chunk = this.nextFrame();
      if (chunk === null) {
        left[i] = 0;
        right[i] = 0;
        continue;
      }
      played = true;
      const l = chunk.samples[this.at * 2];
      const r = chunk.samples[this.at * 2 + 1];
      const factor = this.factors[chunk.track] ?? 1;
      left[i] = (l / 32768) * factor;
      right[i] = (r / 32768) * factor;
      if (this.capture !== null) {
        if (this.output) this.capture.push(left[i], right[i]);
        else this.capture.push(l, r);
      }
      // At the stream's own rate every frame is played once; at another the
      // frames are held or dropped (the page asks for 22050 Hz first).
      this.phase += this.step;
      while (this.phase >= 1) {
        this.phase -= 1;
        this.at += 1;
      }
    }
    this.quanta += 1;
    if (played && this.quanta % ReportQuanta === 0 && this.chunks.length > 0) {
      this.report(this.chunks[0]);
    }
    if (!played && this.ended) {
      this.ended = false;
      this.port.postMessage({type: 'ended', gen: this.gen});
    }
    return true;
  }
}

registerProcessor('zelvor-source', ZelvorSource);
