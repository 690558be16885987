#!/usr/bin/env python3
"""Kestrava Studio's AI helper: runs the chat model and the image model for the application.

    python -u kestrava_ai.py --weights IMAGE_MODEL_FOLDER --chat CHAT_MODEL_FOLDER

Requests arrive on standard input and events leave on standard output, one JSON object per line:

    {"cmd": "chat", "id": 1, "system": "...", "messages": [{"role": "user", "content": "..."}],
     "max_tokens": 700}
    {"cmd": "image", "id": 2, "refs": ["render.png"], "caption": "...", "width": 1024,
     "height": 768, "steps": 8, "seed": 7, "out": "picture.png"}
    {"cmd": "cancel"}            stops the picture being made
    {"cmd": "stop", "id": 1}     drops that request, running or queued ("cancelled" answers it)
    {"cmd": "quit"}

    {"event": "status", "text": "...", "id": 2}        (id optional)
    {"event": "progress", "id": 2, "step": 3, "steps": 8}   (a chat reports tokens written)
    {"event": "done", "id": 1, "text": "..."}          (text for chat only)
    {"event": "cancelled", "id": 2}
    {"event": "error", "id": 1, "message": "..."}

Requests run one at a time in arrival order; "cancel", "stop" and "quit" act at once. Diagnostics
go to standard error, which the application keeps in helper.log.

Pictures keep the product: a reference render with an alpha channel carries the product's
coverage. The model paints the picture, then every pixel the product covers fully gets the
render's own bytes back, and its soft edges are blended with the render's alpha. The start picture
is the room picture when one is given (same-room pictures and redos send the render, then the
room), else the render itself. Each finished picture gets its product layer beside it (NAME.png
gets NAME.product.png), so that an edit, which sends only the picture, keeps the product too.

The models run with PyTorch on the CPU: the chat model through transformers, the image model
through diffusers. Only one large model is in memory at a time, so that they fit on a 16 GB
computer: the image model's text encoder runs, and is let go, before its transformer loads.

A model folder that holds the file "kestrava-test-backend.json" is served by a small deterministic
stand-in instead (tests create that file; the installer never does): chat requests are answered
from a script of replies, and pictures are the start picture with its colours inverted, made in
real steps that report progress and honour "cancel", with the product kept as above. See
TestBackend.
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

# The number type the models compute in: bfloat16 halves the memory of 32-bit floats, which a
# 16 GB computer needs, and is the faster of the two on the processors measured (bench/ai).
DTYPE = "bfloat16"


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
    """The request was cancelled or stopped."""


# --- PNG files (8-bit RGB and RGBA), without outside packages


def read_png(path):
    """(width, height, channels, rows of bytes) of an 8-bit, non-interlaced RGB or RGBA PNG."""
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
        rows.append(bytes(line))
    return width, height, channels, rows


def write_png(path, width, height, rows, channels=3):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    colour = 2 if channels == 3 else 6
    raw = b"".join(b"\x00" + row for row in rows)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    write_atomically(path, data)


def write_atomically(path, data):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def scaled(rows, width, height, channels, w, h):
    """Rows resized to w x h by nearest neighbour: every pixel is a copy of a source pixel."""
    result = []
    for y in range(h):
        source = rows[y * height // h]
        result.append(b"".join(source[(x * width // w) * channels:(x * width // w + 1) * channels]
                               for x in range(w)))
    return result


def over_white(rows):
    """RGB rows of RGBA rows laid over white."""
    result = []
    for row in rows:
        line = bytearray(len(row) // 4 * 3)
        for i in range(len(row) // 4):
            a = row[4 * i + 3]
            for c in range(3):
                line[3 * i + c] = (row[4 * i + c] * a + 255 * (255 - a) + 127) // 255
        result.append(bytes(line))
    return result


# --- What a picture request asks for


def product_layer_path(picture):
    return os.path.splitext(picture)[0] + ".product.png"


class Product:
    """The product's own pixels with their coverage (straight alpha), at one size."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @staticmethod
    def read(path):
        """The layer of an RGBA picture that leaves some pixels uncovered, else None."""
        width, height, channels, rows = read_png(path)
        if channels != 4 or all(row[3::4] == b"\xff" * width for row in rows):
            return None
        return Product(width, height, rows)

    def at(self, w, h):
        return Product(w, h, scaled(self.rows, self.width, self.height, 4, w, h))

    def keep(self, rows):
        """RGB rows of the picture's size with the product laid back over them."""
        result = []
        for picture, layer in zip(rows, self.rows):
            line = bytearray(picture)
            for i in range(self.width):
                a = layer[4 * i + 3]
                if a == 255:
                    line[3 * i:3 * i + 3] = layer[4 * i:4 * i + 3]
                elif a:
                    for c in range(3):
                        line[3 * i + c] = (layer[4 * i + c] * a + line[3 * i + c] * (255 - a) + 127) // 255
            result.append(bytes(line))
        return result

    def covers(self):
        """Whether some pixel is covered at all."""
        return any(any(row[3::4]) for row in self.rows)


class Picture:
    """A picture request read: its size, the product layer, the start picture and the references.

    The product layer is the first reference that carries coverage, else (an edit) the layer kept
    beside the first reference. The start picture is the first reference without coverage: the
    room picture, or the picture being edited; None for a new lifestyle picture."""

    def __init__(self, request):
        self.id = request["id"]
        self.refs = list(request["refs"])
        if not self.refs:
            raise ValueError("a picture needs a reference image")
        self.width, self.height = int(request["width"]), int(request["height"])
        if not (1 <= self.width <= 4096 and 1 <= self.height <= 4096):
            raise ValueError("picture size out of range")
        self.steps = max(int(request["steps"]), 1)
        self.seed = int(request["seed"])
        self.caption = request["caption"]
        self.out = request["out"]
        self.product, self.start = None, None
        for path in self.refs:
            layer = Product.read(path) if path.lower().endswith(".png") else None
            if layer is not None and self.product is None:
                self.product = layer
            elif layer is None and self.start is None:
                self.start = path
        if self.product is None and os.path.isfile(product_layer_path(self.refs[0])):
            self.product = Product.read(product_layer_path(self.refs[0]))
        if self.product is not None:
            self.product = self.product.at(self.width, self.height)

    def finish(self, rows, out):
        """Keeps the product, writes the picture and its product layer, and reports it done."""
        if self.product is not None:
            rows = self.product.keep(rows)
            write_png(product_layer_path(self.out), self.width, self.height, self.product.rows, 4)
        write_png(self.out, self.width, self.height, rows)
        out.event("done", self.id)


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
    With no reply left, a chat fails and a picture is made: the start picture (the first
    reference, laid over white, when there is none) scaled to the requested size by nearest
    neighbour and inverted, in "steps" steps of stepSeconds each, with the product kept.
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

    def chat(self, request, out, stop):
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
        picture = Picture(request)
        out.event("status", picture.id, text="Making the picture")
        for step in range(1, picture.steps + 1):
            if cancel.is_set():
                raise Stopped()
            time.sleep(self.step_seconds)
            out.event("progress", picture.id, step=step, steps=picture.steps)
        width, height, channels, rows = read_png(picture.start or picture.refs[0])
        if channels == 4:
            rows = over_white(rows)
        rows = scaled(rows, width, height, 3, picture.width, picture.height)
        picture.finish([bytes(255 - v for v in row) for row in rows], out)


# --- The real models


def torch_dtype():
    import torch
    return getattr(torch, DTYPE)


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
        self.tokenizer = AutoTokenizer.from_pretrained(self.folder, local_files_only=True)
        self.model = AutoModelForCausalLM.from_pretrained(self.folder, dtype=torch_dtype(),
                                                          local_files_only=True).eval()

    def unload(self):
        self.model = self.tokenizer = None

    def chat(self, request, out, stop):
        import torch
        from transformers import StoppingCriteria, StoppingCriteriaList
        self.load(out)
        request_id = request["id"]
        messages = [{"role": "system", "content": request["system"]}] + [
            {"role": m["role"], "content": m["content"]} for m in request["messages"]]
        # A mapping of input_ids and attention_mask, whatever the library's default return type.
        inputs = self.tokenizer.apply_chat_template(messages, add_generation_prompt=True, return_dict=True,
                                                    return_tensors="pt")
        prompt_length = inputs["input_ids"].shape[1]
        limit = max(int(request.get("max_tokens", 700)), 1)

        class Watch(StoppingCriteria):
            """Reports the tokens written now and then, and ends the reply when it is stopped."""

            def __call__(self, input_ids, scores, **kwargs):
                written = input_ids.shape[1] - prompt_length
                if written % 16 == 0:
                    out.event("progress", request_id, step=written, steps=limit)
                return torch.full((input_ids.shape[0],), stop.is_set(), dtype=torch.bool)

        with torch.inference_mode():
            # The model card's recommended sampling for this instruct model.
            generated = self.model.generate(**inputs, max_new_tokens=limit, do_sample=True, temperature=0.7,
                                            top_p=0.8, top_k=20, stopping_criteria=StoppingCriteriaList([Watch()]))
        if stop.is_set():
            raise Stopped()
        text = self.tokenizer.decode(generated[0, prompt_length:], skip_special_tokens=True)
        out.event("done", request_id, text=text.strip())


class ImageModel:
    """Pictures by the few-step image model, painting around the product from the references."""

    # How much of the start picture the model may change: all of it for a new room; for a room
    # picture that only gets another product finish, enough to fit the product in; for an edit,
    # enough to make the asked change visible.
    NEW_ROOM, SAME_ROOM, EDIT = 1.0, 0.6, 0.85

    def __init__(self, folder):
        self.folder = folder
        self.pipe = None
        self.transformer = None

    def _pipeline(self, out):
        if self.pipe is None:
            from diffusers import Flux2KleinInpaintPipeline
            out.event("status", text="Loading the image model")
            # The small parts stay; the text encoder and the transformer load in turn.
            self.pipe = Flux2KleinInpaintPipeline.from_pretrained(
                self.folder, text_encoder=None, transformer=None, dtype=torch_dtype(), local_files_only=True)
            self.pipe.set_progress_bar_config(disable=True)
        return self.pipe

    def unload(self):
        self.pipe = self.transformer = None

    def _text_encoder(self):
        from transformers import AutoModelForCausalLM
        return AutoModelForCausalLM.from_pretrained(os.path.join(self.folder, "text_encoder"), dtype=torch_dtype(),
                                                    local_files_only=True).eval()

    def _transformer(self):
        from diffusers import Flux2Transformer2DModel
        return Flux2Transformer2DModel.from_pretrained(self.folder, subfolder="transformer", dtype=torch_dtype(),
                                                       local_files_only=True).eval()

    def _encode(self, pipe, caption):
        """The caption's embeddings, with the transformer let go first and the encoder after."""
        import torch
        self.transformer = pipe.transformer = None
        gc.collect()
        pipe.text_encoder = self._text_encoder()
        try:
            with torch.inference_mode():
                embeddings, _ = pipe.encode_prompt(prompt=caption, device="cpu")
        finally:
            pipe.text_encoder = None
            gc.collect()
        return embeddings

    def image(self, request, out, cancel):
        import torch
        from PIL import Image
        picture = Picture(request)
        pipe = self._pipeline(out)
        out.event("status", picture.id, text="Reading the caption")
        embeddings = self._encode(pipe, picture.caption)
        if cancel.is_set():
            raise Stopped()
        out.event("status", picture.id, text="Making the picture")
        if self.transformer is None:
            self.transformer = self._transformer()
        pipe.transformer = self.transformer

        def opened(path):
            image = Image.open(path)
            if image.mode in ("RGBA", "LA", "P"):
                image = image.convert("RGBA")
                white = Image.new("RGBA", image.size, (255, 255, 255, 255))
                image = Image.alpha_composite(white, image)
            return image.convert("RGB")

        # The model works on sizes in multiples of 16; the picture is brought to the size asked.
        w, h = max(16, picture.width // 16 * 16), max(16, picture.height // 16 * 16)
        references = [opened(path) for path in picture.refs]
        start = opened(picture.start) if picture.start else references[0]
        if picture.start is None:
            strength = self.NEW_ROOM
        elif picture.start == picture.refs[0]:
            strength = self.EDIT
        else:
            strength = self.SAME_ROOM
        mask = Image.new("L", (w, h), 255)
        if picture.product is not None:
            product = picture.product.at(w, h)
            covered = bytes(0 if a == 255 else 255 for row in product.rows for a in row[3::4])
            mask = Image.frombytes("L", (w, h), covered)
        steps = picture.steps

        def on_step(pipe_, step, timestep, tensors):
            out.event("progress", picture.id, step=step + 1, steps=max(pipe_.num_timesteps, 1))
            if cancel.is_set():
                pipe_._interrupt = True
            return tensors

        with torch.inference_mode():
            result = pipe(prompt_embeds=embeddings, image=start.resize((w, h)), mask_image=mask,
                          image_reference=[r.resize((w, h)) for r in references], width=w, height=h,
                          strength=strength, num_inference_steps=steps, guidance_scale=1.0,
                          generator=torch.Generator().manual_seed(picture.seed),
                          callback_on_step_end=on_step).images[0]
        if cancel.is_set():
            raise Stopped()
        result = result.convert("RGB").resize((picture.width, picture.height))
        data = result.tobytes()
        stride = picture.width * 3
        picture.finish([data[y * stride:(y + 1) * stride] for y in range(picture.height)], out)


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
        return backend


class Requests:
    """The queue of requests, the one running, and the ones asked to stop."""

    def __init__(self):
        self._lock = threading.Lock()
        self._queue = queue.Queue()
        self._dropped = set()
        self.running = None
        self.cancel = threading.Event()  # stops the running request

    def put(self, request):
        self._queue.put(request)

    def take(self):
        """The next request that was not stopped while it waited, and its id if it was."""
        request = self._queue.get()
        with self._lock:
            if request["id"] in self._dropped:
                self._dropped.discard(request["id"])
                return request, True
            self.cancel.clear()
            self.running = request
        return request, False

    def finished(self):
        with self._lock:
            self.running = None

    def cancel_picture(self):
        with self._lock:
            if self.running is not None and self.running["cmd"] == "image":
                self.cancel.set()

    def stop(self, request_id):
        with self._lock:
            if self.running is not None and self.running["id"] == request_id:
                self.cancel.set()
            else:
                self._dropped.add(request_id)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weights", required=True, help="the image model's folder")
    parser.add_argument("--chat", required=True, help="the chat model's folder")
    args = parser.parse_args()
    log("started, pid %d" % os.getpid())

    out = Output()
    models = Models(args.chat, args.weights)
    requests = Requests()

    def work():
        while True:
            request, dropped = requests.take()
            request_id = request["id"]
            kind = request["cmd"]
            if dropped:
                out.event("cancelled", request_id)
                continue
            try:
                if kind == "chat":
                    models.use(models.chat).chat(request, out, requests.cancel)
                else:
                    models.use(models.image).image(request, out, requests.cancel)
            except Stopped:
                out.event("cancelled", request_id)
            except Exception:
                log(traceback.format_exc())
                out.event("error", request_id,
                          message="The assistant failed." if kind == "chat" else "The picture failed.")
            finally:
                requests.finished()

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
            requests.cancel_picture()
        elif command == "stop" and isinstance(request.get("id"), int):
            requests.stop(request["id"])
        elif command in ("chat", "image") and isinstance(request.get("id"), int):
            requests.put(request)
        else:
            log("skipped an unknown request")
    log("leaving")
    os._exit(0)


if __name__ == "__main__":
    main()
