#!/usr/bin/env python3
"""Model folders of the chosen architectures with random weights, for tests and bench/ai.

    architectures.py tiny CHAT_FOLDER IMAGE_FOLDER

writes a chat model folder (Qwen3 causal LM, a byte-level BPE tokenizer and a ChatML chat
template) and an image model folder in the diffusers layout of the few-step image model
(Flux2 transformer, Flux2 autoencoder, flow-match scheduler, Qwen3 text encoder and tokenizer),
both small enough to run in a second. "full" sizes are the released models' shapes: their
weights cost the same compute as real ones. Nothing is downloaded.
"""

import json
import os
import sys

# The released shapes (the chat model and the image model's text encoder share the Qwen3 4B
# shape; the image model reads its text encoder's hidden states 9, 18 and 27).
QWEN3_4B = dict(vocab_size=151936, hidden_size=2560, intermediate_size=9728, num_hidden_layers=36,
                num_attention_heads=32, num_key_value_heads=8, head_dim=128, max_position_embeddings=262144,
                rope_theta=5000000.0, rms_norm_eps=1e-6, tie_word_embeddings=True)
KLEIN_4B = dict(patch_size=1, in_channels=128, num_layers=5, num_single_layers=20, attention_head_dim=128,
                num_attention_heads=24, joint_attention_dim=7680, timestep_guidance_channels=256, mlp_ratio=3.0,
                axes_dims_rope=(32, 32, 32, 32), rope_theta=2000, eps=1e-6, guidance_embeds=False)
KLEIN_VAE = dict(block_out_channels=(128, 256, 512, 512), latent_channels=32, layers_per_block=2)

TINY_QWEN3 = dict(hidden_size=32, intermediate_size=64, num_hidden_layers=2, num_attention_heads=2,
                  num_key_value_heads=1, head_dim=16, max_position_embeddings=4096, tie_word_embeddings=True)
TINY_KLEIN = dict(patch_size=1, in_channels=16, num_layers=1, num_single_layers=1, attention_head_dim=16,
                  num_attention_heads=2, joint_attention_dim=3 * 32, timestep_guidance_channels=256, mlp_ratio=2.0,
                  axes_dims_rope=(4, 4, 4, 4), rope_theta=2000, eps=1e-6, guidance_embeds=False)
TINY_VAE = dict(block_out_channels=(32, 32), down_block_types=("DownEncoderBlock2D",) * 2,
                up_block_types=("UpDecoderBlock2D",) * 2, layers_per_block=1, latent_channels=4)

SCHEDULER = dict(num_train_timesteps=1000, shift=3.0, use_dynamic_shifting=True, base_shift=0.5, max_shift=1.15,
                 base_image_seq_len=256, max_image_seq_len=4096, time_shift_type="exponential")

# The instruct model's conversation layout (ChatML), as a Jinja template.
CHAT_TEMPLATE = (
    "{%- for message in messages %}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}{%- endif %}")
SPECIAL = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]


def tokenizer():
    """A byte-level BPE tokenizer of the Qwen kind: the 256 byte symbols, a few merges, and the
    conversation markers as special tokens."""
    from tokenizers import Tokenizer, decoders, models, pre_tokenizers
    from transformers import PreTrainedTokenizerFast

    alphabet = pre_tokenizers.ByteLevel.alphabet()
    vocab = {symbol: index for index, symbol in enumerate(sorted(alphabet))}
    merges = []
    for pair in [("Ġ", "t"), ("h", "e"), ("Ġt", "he"), ("i", "n"), ("a", "n"), ("e", "r")]:
        merges.append(pair)
        vocab["".join(pair)] = len(vocab)
    model = Tokenizer(models.BPE(vocab=vocab, merges=merges))
    model.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False)
    model.decoder = decoders.ByteLevel()
    wrapped = PreTrainedTokenizerFast(tokenizer_object=model, eos_token="<|im_end|>", pad_token="<|endoftext|>")
    wrapped.add_special_tokens({"additional_special_tokens": SPECIAL[1:2]})
    wrapped.chat_template = CHAT_TEMPLATE
    return wrapped


def qwen3(shape, vocab_size, seed):
    import torch
    from transformers import Qwen3Config, Qwen3ForCausalLM
    torch.manual_seed(seed)
    config = Qwen3Config(**{**shape, "vocab_size": vocab_size})
    config.eos_token_id = None  # random weights never stop on their own: a reply runs to its limit
    return Qwen3ForCausalLM(config).eval()


def write_chat(folder, shape=TINY_QWEN3):
    tok = tokenizer()
    tok.save_pretrained(folder)
    qwen3(shape, len(tok), 1).save_pretrained(folder)


def write_image(folder, transformer=TINY_KLEIN, text_encoder=dict(TINY_QWEN3, num_hidden_layers=27), vae=TINY_VAE):
    import torch
    from diffusers import AutoencoderKLFlux2, FlowMatchEulerDiscreteScheduler, Flux2Transformer2DModel

    os.makedirs(folder, exist_ok=True)
    tok = tokenizer()
    tok.save_pretrained(os.path.join(folder, "tokenizer"))
    qwen3(text_encoder, len(tok), 2).save_pretrained(os.path.join(folder, "text_encoder"))
    torch.manual_seed(3)
    Flux2Transformer2DModel(**transformer).save_pretrained(os.path.join(folder, "transformer"))
    torch.manual_seed(4)
    AutoencoderKLFlux2(**vae).save_pretrained(os.path.join(folder, "vae"))
    FlowMatchEulerDiscreteScheduler(**SCHEDULER).save_pretrained(os.path.join(folder, "scheduler"))
    with open(os.path.join(folder, "model_index.json"), "w") as f:
        json.dump({"_class_name": "Flux2KleinPipeline", "is_distilled": True,
                   "scheduler": ["diffusers", "FlowMatchEulerDiscreteScheduler"],
                   "text_encoder": ["transformers", "Qwen3ForCausalLM"],
                   "tokenizer": ["transformers", "PreTrainedTokenizerFast"],
                   "transformer": ["diffusers", "Flux2Transformer2DModel"],
                   "vae": ["diffusers", "AutoencoderKLFlux2"]}, f)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "tiny":
        sys.exit(__doc__)
    write_chat(sys.argv[2])
    write_image(sys.argv[3])
