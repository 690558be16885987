#!/usr/bin/env python3
"""Kestrava Studio's AI helper: runs the chat model and the image model for the application.

    python -u kestrava_ai.py --weights IMAGE_MODEL_FOLDER --chat CHAT_MODEL_FOLDER

Requests arrive on standard input and events leave on standard output, one JSON object per line:

    {"cmd": "chat", "id": 1, "system": "...", "messages": [{"role": "user", "content": "..."}],
     "max_tokens": 700}
    {"cmd": "image", "id": 2, "refs": ["render.png"], "caption": "...", "width": 1024,
     "height": 768, "steps": 8, "seed": 7, "out": "picture.png"}
    {"cmd": "cancel"}            stops the picture being made
    {"cmd": "quit"}

    {"event": "status", "text": "...", "id": 2}        (id optional)
    {"event": "progress", "id": 2, "step": 3, "steps": 8}
    {"event": "done", "id": 1, "text": "..."}          (text for chat only)
    {"event": "cancelled", "id": 2}
    {"event": "error", "id": 1, "message": "..."}

Requests run one at a time in arrival order; "cancel" and "quit" act at once. Diagnostics go to
standard error, which the application keeps in helper.log.

The models run with PyTorch (CUDA when present, else the CPU): the chat model through
transformers, the image model through diffusers. Only one of them is held in memory at a time, so
that both fit on a 16 GB computer.

A model folder that holds the file "kestrava-test-backend.json" is served by a small deterministic
stand-in instead (tests create that file; the installer never does): chat requests are answered
from a script of replies, and pictures are the first reference image with its colours inverted,
made in real steps that report progress and honour "cancel". See TestBackend.
"""

import argparse
import gc
import json
import os
import queue
import struct
import sys
import threading
import time
import traceback
import zlib

TEST_MARKER = "kestrava-test-backend.json"


def log(message):
    sys.stderr.write("kestrava_ai: %s\n" % message)
    sys.stderr.flush()


class Output:
    """Events on standard output, whole lines only, from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._stream = sys.stdout.buffer

    def event(self, name, request_id=None, **fields):
        record = {"event": name}
        if request_id is not None:
            record["id"] = request_id
        record.update(fields)
        self.raw((json.dumps(record) + "\n").encode("utf-8"))

    def raw(self, data):
        with self._lock:
            self._stream.write(data)
            self._stream.flush()


class Stopped(Exception):
    """The picture was cancelled."""


# --- PNG files, for the test backend (the real backend uses Pillow)


def read_png(path):
    """(width, height, rows of RGB byte triples) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG layout")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append(bytes(v for i, v in enumerate(line) if i % channels < 3))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + row for row in rows)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    write_atomically(path, data)


def write_atomically(path, data):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


# --- The test backend


class TestBackend:
    """Deterministic stand-in of one model, selected by the marker file in its folder.

    The marker holds {"replies": [...], "stepSeconds": 0.02}. Each request takes the next reply:
      "text" or {"text": "..."}       chat: "done" with that text
      {"echo": true}                  chat: "done" whose text is the request as sorted JSON
      {"error": "message"}            "error" with that message ({"error": null}: without one)
      {"raw": [chunks], "pause": s}   writes the chunks as they stand ("{id}" becomes the
                                      request's id), pausing between them; the request stays open
      {"flood": n}                    writes n bytes without a line feed; the request stays open
      {"exit": code}                  the helper ends at once with that code
      {"picture": true}               picture: the default below
    With no reply left, a chat fails and a picture is made: the first reference image with its
    colours inverted, scaled to the requested size, in "steps" steps of stepSeconds each.
    """

    def __init__(self, marker):
        with open(marker, encoding="utf-8") as f:
            script = json.load(f)
        self.replies = list(script.get("replies", []))
        self.step_seconds = float(script.get("stepSeconds", 0.02))

    def _next(self):
        return self.replies.pop(0) if self.replies else None

    def _scripted(self, reply, request, out):
        """Acts on a reply that is not a plain answer; True when it ended the request."""
        request_id = request["id"]
        if "error" in reply:
            if reply["error"] is None:
                out.event("error", request_id)
            else:
                out.event("error", request_id, message=reply["error"])
            return True
        if "raw" in reply:
            for index, piece in enumerate(reply["raw"]):
                if index:
                    time.sleep(float(reply.get("pause", 0.05)))
                out.raw(piece.replace("{id}", str(request_id)).encode("utf-8"))
            return True
        if "flood" in reply:
            out.raw(b"x" * int(reply["flood"]))
            return True
        if "exit" in reply:
            log("ending with code %d as the test script asks" % reply["exit"])
            os._exit(int(reply["exit"]))
        return False

    def chat(self, request, out):
        reply = self._next()
        if reply is None:
            raise RuntimeError("The test script has no more replies.")
        if isinstance(reply, str):
            out.event("done", request["id"], text=reply)
        elif "text" in reply:
            out.event("done", request["id"], text=reply["text"])
        elif reply.get("echo"):
            out.event("done", request["id"], text=json.dumps(request, sort_keys=True))
        else:
            self._scripted(reply, request, out)

    def image(self, request, out, cancel):
        reply = self._next()
        if isinstance(reply, dict) and not reply.get("picture") and self._scripted(reply, request, out):
            return
        steps = max(int(request["steps"]), 1)
        width, height, rows = read_png(request["refs"][0])
        out.event("status", request["id"], text="Making the picture")
        for step in range(1, steps + 1):
            if cancel.is_set():
                raise Stopped()
            time.sleep(self.step_seconds)
            out.event("progress", request["id"], step=step, steps=steps)
        w, h = int(request["width"]), int(request["height"])
        picture = []
        for y in range(h):
            source = rows[y * height // h]
            picture.append(bytes(255 - source[(x * width // w) * 3 + c] for x in range(w) for c in range(3)))
        write_png(request["out"], w, h, picture)
        out.event("done", request["id"])


# --- The real models


def torch_device():
    import torch
    if torch.cuda.is_available():
        return "cuda", torch.float16
    return "cpu", torch.bfloat16


class ChatModel:
    def __init__(self, folder):
        self.folder = folder
        self.model = None
        self.tokenizer = None

    def load(self, out):
        if self.model is not None:
            return
        from transformers import AutoModelForCausalLM, AutoTokenizer
        out.event("status", text="Loading the chat model")
        device, dtype = torch_device()
        self.tokenizer = AutoTokenizer.from_pretrained(self.folder, local_files_only=True)
        self.model = AutoModelForCausalLM.from_pretrained(self.folder, torch_dtype=dtype,
                                                          local_files_only=True).to(device).eval()

    def unload(self):
        self.model = self.tokenizer = None

    def chat(self, request, out):
        import torch
        self.load(out)
        messages = [{"role": "system", "content": request["system"]}] + [
            {"role": m["role"], "content": m["content"]} for m in request["messages"]]
        inputs = self.tokenizer.apply_chat_template(messages, add_generation_prompt=True,
                                                    return_tensors="pt").to(self.model.device)
        with torch.inference_mode():
            # The model card's recommended sampling for this instruct model.
            generated = self.model.generate(inputs, max_new_tokens=int(request.get("max_tokens", 700)),
                                            do_sample=True, temperature=0.7, top_p=0.8, top_k=20)
        text = self.tokenizer.decode(generated[0, inputs.shape[1]:], skip_special_tokens=True)
        out.event("done", request["id"], text=text.strip())


class ImageModel:
    """Lifestyle pictures by inpainting: the product keeps its own pixels from the render and the
    model paints the room around it, so its shape and colours cannot drift."""

    def __init__(self, folder):
        self.folder = folder
        self.pipe = None

    def load(self, out):
        if self.pipe is not None:
            return
        from diffusers import AutoPipelineForInpainting
        out.event("status", text="Loading the image model")
        device, dtype = torch_device()
        self.pipe = AutoPipelineForInpainting.from_pretrained(
            self.folder, torch_dtype=dtype, variant="fp16", use_safetensors=True, local_files_only=True).to(device)
        self.pipe.set_progress_bar_config(disable=True)

    def unload(self):
        self.pipe = None

    @staticmethod
    def product_mask(render, size):
        """White where the model may paint (the backdrop), black on the product."""
        from PIL import Image, ImageFilter
        rgba = render.convert("RGBA").resize(size)
        mask = Image.new("L", size, 0)
        pixels = [255 if a < 128 or min(r, g, b) > 245 else 0 for r, g, b, a in rgba.getdata()]
        mask.putdata(pixels)
        # A little room at the edges blends the product into its new surroundings.
        return mask.filter(ImageFilter.MaxFilter(5))

    def image(self, request, out, cancel):
        import torch
        from PIL import Image
        self.load(out)
        request_id = request["id"]
        width, height = int(request["width"]), int(request["height"])
        size = (max(8, width // 8 * 8), max(8, height // 8 * 8))
        refs = [Image.open(path) for path in request["refs"]]
        first = refs[0]
        if first.mode == "RGBA" or len(refs) > 1:
            # A render (with a room picture to build on, when one is given).
            mask = self.product_mask(first, size)
            base = (refs[1] if len(refs) > 1 else Image.new("RGB", size, (200, 200, 200))).convert("RGB").resize(size)
            base.paste(first.convert("RGBA").resize(size), (0, 0), first.convert("RGBA").resize(size))
            strength = 0.99 if len(refs) == 1 else 0.75
        else:
            # An edit of a finished picture: the whole picture changes, gently.
            mask = Image.new("L", size, 255)
            base = first.convert("RGB").resize(size)
            strength = 0.6
        device, _ = torch_device()
        generator = torch.Generator(device=device).manual_seed(int(request["seed"]))

        def on_step(pipe, step, timestep, tensors):
            out.event("progress", request_id, step=step + 1, steps=max(pipe.num_timesteps, 1))
            if cancel.is_set():
                pipe._interrupt = True
            return tensors

        out.event("status", request_id, text="Making the picture")
        result = self.pipe(prompt=request["caption"], image=base, mask_image=mask, width=size[0], height=size[1],
                           num_inference_steps=max(int(request["steps"]), 1), strength=strength,
                           generator=generator, callback_on_step_end=on_step).images[0]
        if cancel.is_set():
            raise Stopped()
        result = result.resize((width, height))
        temporary = "%s.%d.tmp.png" % (request["out"], os.getpid())
        result.save(temporary)
        os.replace(temporary, request["out"])
        out.event("done", request_id)


class Models:
    """Keeps at most one real model in memory; test backends need none."""

    def __init__(self, chat_folder, image_folder):
        self.chat = self._backend(chat_folder, ChatModel)
        self.image = self._backend(image_folder, ImageModel)

    @staticmethod
    def _backend(folder, real):
        marker = os.path.join(folder, TEST_MARKER)
        if os.path.isfile(marker):
            log("%s: test backend" % folder)
            return TestBackend(marker)
        return real(folder)

    def use(self, backend):
        for other in (self.chat, self.image):
            if other is not backend and hasattr(other, "unload"):
                other.unload()
        gc.collect()
        if hasattr(backend, "unload"):
            try:
                import torch
                if torch.cuda.is_available():
                    torch.cuda.empty_cache()
            except ImportError:
                pass
        return backend


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weights", required=True, help="the image model's folder")
    parser.add_argument("--chat", required=True, help="the chat model's folder")
    args = parser.parse_args()
    log("started, pid %d" % os.getpid())

    out = Output()
    models = Models(args.chat, args.weights)
    requests = queue.Queue()
    cancel = threading.Event()
    picture_running = threading.Event()

    def work():
        while True:
            request = requests.get()
            request_id = request.get("id")
            kind = request.get("cmd")
            try:
                if kind == "chat":
                    models.use(models.chat).chat(request, out)
                else:
                    cancel.clear()
                    picture_running.set()
                    try:
                        models.use(models.image).image(request, out, cancel)
                    finally:
                        picture_running.clear()
            except Stopped:
                out.event("cancelled", request_id)
            except Exception:
                log(traceback.format_exc())
                out.event("error", request_id,
                          message="The assistant failed." if kind == "chat" else "The picture failed.")

    threading.Thread(target=work, daemon=True).start()

    for line in sys.stdin.buffer:
        try:
            request = json.loads(line)
        except ValueError:
            log("skipped a line that is not JSON")
            continue
        if not isinstance(request, dict):
            continue
        command = request.get("cmd")
        if command == "quit":
            break
        if command == "cancel":
            if picture_running.is_set():
                cancel.set()
        elif command in ("chat", "image") and isinstance(request.get("id"), int):
            requests.put(request)
        else:
            log("skipped an unknown request")
    log("leaving")
    os._exit(0)


if __name__ == "__main__":
    main()
