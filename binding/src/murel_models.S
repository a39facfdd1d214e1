/* Embeds the built-in model containers as read-only data. The paths come from the
   build (see cmake/extra.cmake), so a changed container rebuilds this object. */

    .section .rodata.murel_models, "a", @progbits

    .balign 64
    .globl  murel_model_ovra_pro_v1_begin
    .hidden murel_model_ovra_pro_v1_begin
    .type   murel_model_ovra_pro_v1_begin, @object
murel_model_ovra_pro_v1_begin:
    .incbin MUREL_MODEL_OVRA_PRO_V1_PATH
    .globl  murel_model_ovra_pro_v1_end
    .hidden murel_model_ovra_pro_v1_end
murel_model_ovra_pro_v1_end:
    .byte 0
    .size   murel_model_ovra_pro_v1_begin, murel_model_ovra_pro_v1_end - murel_model_ovra_pro_v1_begin

    .balign 64
    .globl  murel_model_ovra_tel_v2_begin
    .hidden murel_model_ovra_tel_v2_begin
    .type   murel_model_ovra_tel_v2_begin, @object
murel_model_ovra_tel_v2_begin:
    .incbin MUREL_MODEL_OVRA_TEL_V2_PATH
    .globl  murel_model_ovra_tel_v2_end
    .hidden murel_model_ovra_tel_v2_end
murel_model_ovra_tel_v2_end:
    .byte 0
    .size   murel_model_ovra_tel_v2_begin, murel_model_ovra_tel_v2_end - murel_model_ovra_tel_v2_begin

    .section .note.GNU-stack, "", @progbits
