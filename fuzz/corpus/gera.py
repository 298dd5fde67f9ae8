#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: fuzz/corpus/<target>/<seed>.

Each seed is a small input that reaches one of the target's main paths
(real requests and answers, INI files, company files, secure files), in the
layout the target's own comment describes. scripts/fuzz.sh starts each run
from them. Run again after changing a seed here; it rewrites only the
folders of the targets it knows.
"""
import os
import shutil
import struct

AQUI = os.path.dirname(os.path.abspath(__file__))


def grava(alvo, sementes):
    pasta = os.path.join(AQUI, alvo)
    shutil.rmtree(pasta, ignore_errors=True)
    os.makedirs(pasta)
    for nome, dados in sementes.items():
        if isinstance(dados, str):
            dados = dados.encode("latin-1")
        with open(os.path.join(pasta, nome), "wb") as f:
            f.write(dados)


# ---- Host answers ---------------------------------------------------------

def resposta(cod, campos):
    texto = "COD_MSG=%s;" % cod
    for n, v in campos:
        texto += "BIT_%03d=%s;" % (n, v)
    return texto


# The record of norvask_resposta_host_fuzz: NSU 000123, TERM0001, 123456789012345.
ECO = [(11, "000123"), (12, "143507"), (13, "1213"), (41, "TERM0001"), (42, "123456789012345")]

grava("norvask_resposta_host_fuzz", {
    "venda_aprovada_0210": resposta("0210", [(3, "002000")] + ECO + [
        (39, "00"), (48, "00500202"), (62, "DTransacao aprovada"), (127, "000000077")]),
    "venda_cupom_0210": resposta("0210", [(3, "003000")] + ECO + [
        (39, "00"), (62, "FNORVASK@CARTAO 6036 12** **** 9012@VALOR 15,00@@(via cliente)"),
        (127, "000000078")]),
    "venda_recusada_0210": resposta("0210", [(3, "002000")] + ECO + [
        (39, "05"), (62, "DSaldo insuficiente"), (127, "000000079")]),
    "abertura_0810": resposta("0810", [(3, "910000")] + ECO + [
        (39, "00"), (52, "0123456789ABCDEF"), (127, "000000001")]),
    "confirmacao_0212": resposta("0212", [(3, "002000")] + ECO + [(39, "00"), (127, "000000077")]),
    "desfazimento_0430": resposta("0430", [(3, "002000")] + ECO + [(39, "00")]),
    "consulta_bin_0110": resposta("0110", [(3, "999000")] + ECO + [
        (39, "00"), (48, "0050020200600101"), (127, "000000080")]),
    "bit48_inconsistente": resposta("0210", ECO + [(39, "00"), (48, "005009020070021"), (127, "1")]),
    "cartao_no_texto": resposta("0210", ECO + [
        (35, "6036012345678901=2512101123456789"), (39, "00"),
        (62, "DCARTAO 6036-0123-4567-8901 OK"), (127, "000000081")]),
})

# The reversal record of norvask_resposta_0430_fuzz: NSU 004711, TERM0001,
# 000000000123456.
ECO_DESFAZ = [(11, "004711"), (41, "TERM0001"), (42, "000000000123456")]
grava("norvask_resposta_0430_fuzz", {
    "aceito_00": resposta("0430", [(3, "002000")] + ECO_DESFAZ + [(39, "00")]),
    "tente_depois_91": resposta("0430", [(3, "002000")] + ECO_DESFAZ + [(39, "91")]),
    "tente_depois_96": resposta("0430", [(3, "002000")] + ECO_DESFAZ + [(39, "96")]),
    "recusado_05": resposta("0430", ECO_DESFAZ + [(12, "143512"), (13, "1213"), (39, "05")]),
    "com_referencia": resposta("0430", ECO_DESFAZ + [(39, "00"), (127, "000000099")]),
    "sem_bit39": resposta("0430", ECO_DESFAZ),
    "outro_nsu": resposta("0430", [(11, "004712"), (41, "TERM0001"), (42, "000000000123456"), (39, "00")]),
    "codigo_de_venda": resposta("0210", ECO_DESFAZ + [(39, "00"), (127, "000000099")]),
})


# ---- Terminal requests ----------------------------------------------------

def pedido(codigo, textos, formato=0, classe=1):
    dados = b"".join(t.encode("latin-1") + b"\0" for t in textos)
    cab = struct.pack("<HBB8s3sB4s8sH", formato, classe, codigo, b"TERM0001", b"001", 7, b"\0" * 4,
                      b"EMPR0001", len(dados))
    return cab + dados


TRILHA = ";6036010000000001=25121011234567?"
PIN = "0123456789ABCDEF42"
# norvask_pedido_pdv_fuzz: the first byte picks the code (0: 29, 1: 32, 2: 56).
grava("norvask_pedido_pdv_fuzz", {
    "venda_32": b"\x01" + pedido(32, ["1500", TRILHA, ""]),
    "venda_32_senha": b"\x01" + pedido(32, ["1500", TRILHA, PIN]),
    "frota_29": b"\x00" + pedido(29, [TRILHA, PIN, "ECHO:1", "PERG:01,12345,0;PERG:05,54321,0;"]),
    "frota_29_formato_0300": b"\x00" + pedido(29, ["X", "Y", TRILHA, PIN], formato=0x0300),
    "venda_56_produto": b"\x02" + pedido(56, ["A", "B", TRILHA, "1500", "1", "2", "3", "4", "5", PIN,
                                              "ECHO:1", "PRODC:123,GAS,10,1500;",
                                              "PERG:01,12345678901,0;PERG:05,12345678,0;"]),
    "venda_56_sem_produto": b"\x02" + pedido(56, ["A", "B", TRILHA, "1500", "1", "2", "3", "4", "5", PIN,
                                                  "ECHO:1"]),
})

# zuvswitch_resposta_fuzz: the same bytes are an answer and a description.
def resposta_pdv(campos, rota=42):
    dados = b""
    for tipo, texto in campos:
        t = texto.encode("latin-1")
        if len(t) + 1 > 255:
            dados += bytes([1]) + b"X" + struct.pack("<H", len(t)) + tipo.encode() + t
        else:
            dados += bytes([len(t) + 1]) + tipo.encode() + t
    cab = struct.pack("<HBB8s3sB4s8sH", 0, 0, 32, b"TERM0001", b"042", 7, b"\0" * 4, b"EMPRESA1", len(dados))
    return struct.pack("<H", rota) + cab + dados


grava("zuvswitch_resposta_fuzz", {
    "resposta_aprovada": resposta_pdv([("D", "Transacao OK"), ("I", "NORVASK"), ("I", ""),
                                       ("H", "00" + "1213143507000000077" + "0" * 64),
                                       ("Z", "1213000123EJ")]),
    "resposta_longa": resposta_pdv([("5", "PRODC:" + "123,GASOLINA COMUM,10,;" * 14)]),
    "descricao_venda": "class=1 code=32 term=TERM0001 chan=001 seq=2 emp=EMPRESA1 data=1500 "
                       "data=%3B6036010000000001%3D2512%3F data=",
    "descricao_confirmacao": "class=130 code=32 term=TERM0001 chan=001 seq=3 emp=EMPRESA1 data=1213000123EJ",
    "descricao_hex": "fmt=0x0300 class=1 code=29 w16=258 emp=EMP1 hex=00ff41 data=ECHO:1",
})


# ---- INI text ---------------------------------------------------------------

NORVASK_INI = ("[Geral]\r\nCodigoEstabelecimento=000000000123456\r\nPausaLeituraMs=100\r\n"
               "ConexoesHost=2\r\n; comentario\r\n[Host]\r\nTimeout = 30\r\n")
COMUNIC_INI = ("[webservice]\nversaoconfigurador=1\nurl=0A1B2C3D4E5F\n[proxy]\nendereco=\nporta=\n"
               "[ Vazio ]\n[sem fim\n  valor = \"  com aspas  \"\nx='a'\nlinha sem igual\n")
CONFLOG_INI = "[log]\r\nTipoLog=1\r\nDiretorio=/zuvan/./log\r\n[Geral]\r\nEstadoPadraoAudit=1\r\n[ControleAudit]\r\n263=0\r\n"

# vx_inifile_fuzz and profile_fuzz: the first byte gives the value's length
# (and, for profile_fuzz, its top bits the read buffers' size).
grava("vx_inifile_fuzz", {
    "norvask_ini": b"\x05" + b"valor" + NORVASK_INI.encode(),
    "comunic_ini_lf": b"\x07" + b"  x  \"y" + COMUNIC_INI.encode(),
    "conflog_ini": b"\x00" + CONFLOG_INI.encode(),
    "cabecalhos_repetidos": b"\x01" + b"1" + b"a=1\r\n[S]\r\nk=1\r\n[s]\r\nk=2\r\n[a]b]\r\n[]\r\n#x=1\r\n",
})
grava("profile_fuzz", {
    "norvask_ini": b"\x45" + b"valor" + NORVASK_INI.encode(),
    "comunic_ini_lf": b"\x87" + b"  x  \"y" + COMUNIC_INI.encode(),
    "conflog_ini": b"\xc0" + CONFLOG_INI.encode(),
    "aspas": b"\x44" + b"'ab'" + b"[fz]\r\nfk=\"velho\"\r\nFK=outro\r\n[FZ]\r\nfk=segundo\r\n",
})

# vxnorvask_traducao_fuzz: the translation file.
grava("vxnorvask_traducao_fuzz", {
    "traducao_espanhol": ("[TabTraducao]\r\nMsgAtencao=ATENCI\xd3N\r\nMsgSeguranca=\"SEGURIDAD\"\r\n"
                          "MsgMensagem=  Mensaje:  \r\nMsgUserNaoAutorizado=\r\n"
                          "[Geral]\r\n&Salvar=&Guardar\r\nSobre - Norvask:=Acerca de - Norvask:\r\n"
                          "Estabelecimento=Establecimiento\r\n"),
    "traducao_lf_sem_fim": "[tabtraducao]\nmsgatencao='x'\n[TabTraducao]\nMsgAtencao=segundo",
    "valor_com_nul": "[TabTraducao]\r\nMsgAtencao=\0\0\x0f\r\nMsgSim=S\0i\r\n",
})

# vxnorvask_importa_fuzz: answers byte, company byte (3: blank), then the
# tool's buffer of "company;code" entries ended by an empty one.
def entradas(*e):
    return b"".join(x.encode("latin-1") + b"\0" for x in e) + b"\0"


grava("vxnorvask_importa_fuzz", {
    "importa_duas": b"\xff\x03" + entradas("LOJA0001;999", "LOJA0003;77"),
    "duplicado_sim": b"\xff\x03" + entradas("LOJA0002;555", "LOJA0003;555"),
    "duplicado_nao": b"\x00\x03" + entradas("LOJA0002;555", "LOJA0003;555"),
    "ja_usado": b"\x01\x03" + entradas("LOJA0003;ABC"),
    "codigo_longo": b"\xff\x00" + entradas("LOJA0001;1234567890123456"),
    "brancos_e_tamanhos": b"\xff\x03" + entradas("  LOJA0002 ; 12 ", "LOJA2;1", "NOVA0009;3", ";", "../../x;1"),
    "sem_fim": b"\xff\x03" + b"LOJA0001;42",
    "empresa_asterisco": b"\xff\x03" + entradas("*LOJA001;999", "LOJA0002;1"),
})


# ---- Secure files -----------------------------------------------------------

def codifica(senha, dados):
    chave = senha.encode("latin-1")[:10]
    chave = chave + b"\0" * (8 - len(chave)) if len(chave) < 8 else chave
    saida, cadeia = bytearray(), 0x0D
    for i, b in enumerate(dados):
        c = ((b ^ 0x53 ^ chave[i % len(chave)] ^ cadeia) + 0x35) & 0xFF
        saida.append(c)
        cadeia = c
    return bytes(saida)


SEGURO = b"[Banco]\r\nUsuario=zuvan\r\nSenha=segredo\r\n[Rede263]\r\nChave=\"  12 34  \"\r\n"
# mkmem_fuzz: bit 7 of the first byte codes the rest with the password
# first; its low bits give the password's length.
grava("mkmem_fuzz", {
    "texto_codificado": b"\x86" + b"zuvan1" + SEGURO,
    "senha_de_dez": b"\x8a" + b"0123456789" + SEGURO,
    "sem_senha": b"\x80" + b"[a]\nb=c\n",
    "arquivo_como_esta": b"\x06" + b"zuvan1" + codifica("zuvan1", SEGURO),
    "outra_senha": b"\x06" + b"errada" + codifica("zuvan1", SEGURO),
})


# ---- Company files, queues, HTTP ----------------------------------------------

def empresa_cnf(linhas):
    r = bytearray(688)
    r[0:2] = struct.pack("<H", 272)
    r[18:26] = b"00001400"  # receipt width 10
    r[260:262] = struct.pack("<H", len(linhas))
    for i, l in enumerate(linhas):
        r[262 + 50 * i:262 + 50 * i + len(l)] = l.encode("latin-1")
    return bytes(r)


grava("bz_empresacnf_fuzz", {
    "empresa_688": empresa_cnf(["POSTO NORVASK LTDA", "RUA DAS FLORES 100"]),
    "empresa_689": empresa_cnf([]) + b"\0",
    "versao_antiga": struct.pack("<H", 271) + b"\0" * 686,
})


def datagramas(modo, peca, *d):
    return bytes([modo, peca]) + b"".join(struct.pack("<H", len(x)) + x for x in d)


MSG = pedido(32, ["1500", TRILHA, ""])
grava("msgqueue_framing_fuzz", {
    "tipo_uma_peca": datagramas(0, 0, b"\xfe\xff\xfd\xfa" + MSG),
    "tipo_duas_pecas": datagramas(0, 7, b"\xfe\xff\xfd\xfb" + MSG[:40], b"\xfe\xff\xfd\xfa" + MSG[40:]),
    "tipo_presenca": datagramas(0, 0, b"\xfe\xff\xfd\xfc"),
    "legado_pecas": datagramas(1, 7, b"\xff\xff" + MSG[2:60], MSG[:2] + MSG[60:]),
    "datagrama": datagramas(2, 0, MSG, MSG),
})

grava("fuzz_http_head", {
    "ok_tamanho": "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 31\r\n\r\nCOD_MSG=0210;",
    "chunked": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
    "erro_500": "HTTP/1.0 500 Internal Server Error\r\nServer: x\r\n  continuacao\r\n\r\n",
    "redirecao": "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n",
})
grava("fuzz_http_chunked", {
    "dois_pedacos": b"\x03" + b"1a\r\nCOD_MSG=0210;BIT_011=000\r\n6;ext=1\r\n123;x;\r\n0\r\n\r\n",
    "com_trailer": b"\x00" + b"5\r\nabcde\r\n0\r\nX-Fim: 1\r\n\r\n",
    "pedaco_grande": b"\x0f" + b"FFFFF\r\n" + b"x" * 64,
})
