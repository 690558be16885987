#!/usr/bin/env python3
"""How long one chat reply and one picture take on this computer with the helper's runtimes and
quantized models: the released models' shapes at full size with random weights (which cost the
same compute as real ones), written once into a cache folder.

    bench_ai.py [--rounds N] [--reply-tokens N] [--steps N] [--size WxH] [--only reply|picture] [--json FILE]

1. One reply: the chat model in 4-bit blocks (Q4_K_M, made from random 8-bit blocks by llama.cpp's
   own quantizer) through llama.cpp, a prompt of 1100 tokens (the system prompt with the scene
   facts and a short history), 250 tokens written, sampled as the helper samples; the median of
   the rounds.
2. One picture: the helper's own image path (a child process that loads the image model from 8-bit
   blocks, widened to 16-bit floats on AVX2 processors without int8 dot-product units, and its text
   encoder in 4-bit blocks, reads the caption, encodes the reference, 8 steps at 1024 x 768,
   decodes; the product kept), timed from the request to the written picture, with the child's
   peak memory.

On a busy computer, fewer steps and tokens (--steps, --reply-tokens) shorten the run; the figures
for the whole picture and reply are then made from the measured pace. --size makes a smaller picture
for a profile (`perf record` follows the picture process); its figures are not the picture's.
"""

import argparse
import json
import os
import resource
import statistics
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "resources", "ai"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "ai"))

import architectures  # noqa: E402
import kestrava_ai  # noqa: E402

PROMPT_TOKENS, REPLY_TOKENS = 1100, 250
WIDTH, HEIGHT, STEPS = 1024, 768, 8


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def models(cache):
    """The full-size model files, made once: the chat model and the image model's folder."""
    import gguf
    import llama_cpp
    chat = os.path.join(cache, "chat", architectures.CHAT_FILE)
    image = os.path.join(cache, "image")
    if not os.path.isfile(chat):
        os.makedirs(os.path.dirname(chat), exist_ok=True)
        eight = chat + ".q8_0"
        if not os.path.isfile(eight):
            architectures.write_qwen3(eight + ".part", architectures.QWEN3_4B, gguf.GGMLQuantizationType.Q8_0)
            os.replace(eight + ".part", eight)
        params = llama_cpp.llama_model_quantize_default_params()
        params.ftype = llama_cpp.LLAMA_FTYPE_MOSTLY_Q4_K_M
        params.allow_requantize = True
        params.nthread = kestrava_ai.threads()
        if llama_cpp.llama_model_quantize(eight.encode(), (chat + ".part").encode(), params) != 0:
            sys.exit("bench_ai: llama.cpp could not quantize the chat model")
        os.replace(chat + ".part", chat)
        os.remove(eight)
    if not os.path.isfile(os.path.join(image, ".complete")):
        # The text encoder has the chat model's shape: the same 4-bit file serves.
        files = {part: os.path.join(image, name) for part, name in architectures.IMAGE_FILES.items()}
        for path in files.values():
            os.makedirs(os.path.dirname(path), exist_ok=True)
        architectures.write_klein(files["transformer"], architectures.KLEIN_4B)
        architectures.write_vae(files["vae"], architectures.KLEIN_VAE)
        encoder = files["text_encoder"]
        if os.path.exists(encoder):
            os.remove(encoder)
        os.link(chat, encoder)
        open(os.path.join(image, ".complete"), "w").close()
    return os.path.dirname(chat), image


def cpu_seconds(who=resource.RUSAGE_SELF):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def reply(chat_folder, rounds, tokens):
    """(prompt seconds, tokens a second written, seconds of a 250-token reply, processor seconds
    of the run's threads over their number): medians. On a busy computer the last is about what
    the run (prompt and `tokens` written) would take on idle cores (a little more: waiting
    threads spin)."""
    import numpy as np
    from llama_cpp import Llama
    model = Llama(model_path=os.path.join(chat_folder, architectures.CHAT_FILE), n_ctx=kestrava_ai.CHAT_CONTEXT,
                  n_threads=kestrava_ai.threads(), n_threads_batch=kestrava_ai.threads(), verbose=False)
    rng = np.random.default_rng(0)
    # Random weights never end a reply on their own, but may sample the end token: it is barred.
    no_end = {model.token_eos(): -float("inf")}
    reads, paces, busy = [], [], []
    for round in range(rounds + 1):
        # The first round warms up on a short prompt and is not counted.
        prompt = [int(t) for t in rng.integers(300, 150000, PROMPT_TOKENS if round else 64)]
        model.reset()
        times = []
        used = cpu_seconds()
        start = time.perf_counter()
        for _ in model.create_completion(prompt, max_tokens=tokens if round else 4, temperature=0.7, top_p=0.8,
                                         top_k=20, min_p=0.0, logit_bias=no_end, stream=True):
            times.append(time.perf_counter())
        if round == 0:
            continue
        reads.append(times[0] - start)
        paces.append((len(times) - 1) / (times[-1] - times[0]))
        busy.append((cpu_seconds() - used) / kestrava_ai.threads())
    model.close()
    read, pace = statistics.median(reads), statistics.median(paces)
    return read, pace, read + (REPLY_TOKENS - 1) / pace, statistics.median(busy)


class Events:
    """The helper's events, with the time of each."""

    def __init__(self):
        self.seen = []

    def event(self, name, request_id=None, **fields):
        self.seen.append((time.perf_counter(), name, fields))

    def raw(self, data):
        pass


def picture(image_folder, steps, width=WIDTH, height=HEIGHT):
    """(seconds of the whole picture, seconds a step, the picture process's peak memory in GB,
    its processor seconds over its threads: on a busy computer, about what idle cores would take)."""
    from PIL import Image
    with tempfile.TemporaryDirectory() as folder:
        render = os.path.join(folder, "render.png")
        product = Image.new("RGBA", (width, height), (0, 0, 0, 0))
        product.paste((180, 120, 60, 255), (width // 3, height // 3, 2 * width // 3, 5 * height // 6))
        product.save(render)
        request = {"id": 1, "refs": [render], "caption": "A bright Scandinavian living room in the morning sun.",
                   "width": width, "height": height, "steps": steps, "seed": 7, "out": os.path.join(folder, "out.png")}
        events = Events()
        used = cpu_seconds(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        kestrava_ai.ImageModel(image_folder).image(request, events, threading.Event())
        total = time.perf_counter() - start
        busy = (cpu_seconds(resource.RUSAGE_CHILDREN) - used) / kestrava_ai.threads()
    steps_seen = [t for t, name, fields in events.seen if name == "progress" and fields["step"] > 0]
    step = statistics.median(b - a for a, b in zip(steps_seen[:-1], steps_seen[1:]))
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024 / 1e9
    return total + (STEPS - steps) * step, step, peak, busy * (total + (STEPS - steps) * step) / total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reply-tokens", type=int, default=REPLY_TOKENS, help="reply tokens to write")
    parser.add_argument("--steps", type=int, default=STEPS, help="picture steps to run (at least 2)")
    parser.add_argument("--size", default="%dx%d" % (WIDTH, HEIGHT), help="the picture's size, WxH")
    parser.add_argument("--only", choices=("reply", "picture"))
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    cache = os.environ.get("KESTRAVA_AI_BENCH_MODELS",
                           os.path.join(os.path.expanduser("~"), ".cache", "kestrava-studio", "ai", "bench-models"))
    import llama_cpp
    print("llama.cpp and stable-diffusion.cpp (GGUF), %d threads, load average %s"
          % (kestrava_ai.threads(), load_average()), flush=True)
    # The kernels the runtime was built with (AVX2, AVX512, AMX ...): what --cpus chose.
    print("llama.cpp built for: %s" % llama_cpp.llama_print_system_info().decode().strip(), flush=True)
    chat_folder, image_folder = models(cache)
    figures = {"load": load_average()}
    if args.only != "picture":
        read, pace, whole, busy = reply(chat_folder, args.rounds, args.reply_tokens)
        figures.update(prompt=read, pace=pace, reply=whole, reply_busy=busy)
        print("one reply, chat model Q4_K_M, median of %d (%d tokens written):" % (args.rounds, args.reply_tokens))
        print("  prompt of %d tokens read in %.1f s; %.2f tokens/s written; a %d-token reply %.0f s "
              "(processor time over the threads %.0f s); load %s"
              % (PROMPT_TOKENS, read, pace, REPLY_TOKENS, whole, busy, load_average()), flush=True)
    if args.only != "reply":
        width, height = (int(n) for n in args.size.split("x"))
        whole, step, peak, busy = picture(image_folder, max(args.steps, 2), width, height)
        figures.update(picture=whole, step=step, peak=peak, picture_busy=busy)
        import stable_diffusion_cpp
        weights = "F16 from Q8_0" if kestrava_ai.float_products_faster(stable_diffusion_cpp.stable_diffusion_cpp._lib) else "Q8_0"
        print("one picture, image model %s (text encoder Q4_K_M), %dx%d, one reference (%d steps run):"
              % (weights, width, height, max(args.steps, 2)))
        print("  a step %.1f s; with %d steps %.0f s (processor time over the threads %.0f s); peak memory of "
              "the picture process %.1f GB; load %s" % (step, STEPS, whole, busy, peak, load_average()), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f)


if __name__ == "__main__":
    main()
