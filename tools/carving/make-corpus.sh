#!/bin/bash
# Builds the carving corpus: real files of every carvable type, taken from Debian binary and source
# packages (wallpapers, sounds, and the test data of image, audio, archive and document libraries).
# Everything lands outside the repository, under $CORPUS (default /work/corpus):
#   $CORPUS/_packages/   downloaded .deb and source packages, unpacked (kept, so a rerun downloads nothing)
#   $CORPUS/<type>/      up to $PER_TYPE files of one type (jpg, png, ..., named after the file-type table)
# Files are chosen by their content (magic bytes; the extension only where the format has no magic),
# duplicates dropped, at most $MAX_BYTES each, spread over the packages that have them. Rerunning is safe:
# what exists is kept and only what is missing is added.
#
#   tools/carving/make-corpus.sh            (needs apt-get, dpkg-deb, python3; run as root or with sudo)
set -u
CORPUS=${CORPUS:-/work/corpus}
PER_TYPE=${PER_TYPE:-40}
MAX_BYTES=${MAX_BYTES:-16777216}
pkgs=$CORPUS/_packages
mkdir -p "$pkgs/deb" "$pkgs/src" "$pkgs/tree" "$pkgs/apt/lists/partial"

# Never the packages the project reserves (forensics samples, exiv2, gexiv2, kimageformats and the
# wallpapers of plasma-workspace, ukui and lomiri).
BINARY="mate-backgrounds libpython3.11-testsuite desktop-base gnome-backgrounds alsa-utils
 sound-theme-freedesktop planetblupi-music-midi hydrogen-drumkits python3-mutagen"
SOURCE="pillow libarchive taglib qpdf libimage-exiftool-perl libzip mutagen python-rarfile libmspack
 python-xlrd libredwg unrtf libemf2svg psd-tools eyed3 catdoc antiword libvisio libcdr libmspub ezdxf mdbtools
 libwmf python-pptx gst-plugins-good1.0"

cd "$pkgs/deb" || exit 1
for p in $BINARY; do
    ls "$pkgs/deb/${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null 2>&1 || echo "no binary package $p"
done
for deb in "$pkgs"/deb/*.deb; do
    name=$(basename "$deb" | cut -d_ -f1)
    [ -d "$pkgs/tree/$name" ] || dpkg-deb -x "$deb" "$pkgs/tree/$name"
done

# Source packages through a private apt configuration with a deb-src line; the system's stays untouched.
codename=$(. /etc/os-release; echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $codename main" >"$pkgs/apt/sources.list"
apt_private=(-o Dir::Etc::SourceList="$pkgs/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$pkgs/apt/lists")
ls "$pkgs"/apt/lists/*Sources* >/dev/null 2>&1 || apt-get "${apt_private[@]}" update >/dev/null 2>&1
cd "$pkgs/src" || exit 1
for p in $SOURCE; do
    [ -d "$pkgs/tree/src-$p" ] && continue
    mkdir -p "$pkgs/src/$p" && cd "$pkgs/src/$p" || continue
    ls ./*.orig.tar.* ./*.tar.* >/dev/null 2>&1 ||
        apt-get "${apt_private[@]}" source --download-only "$p" >/dev/null 2>&1 || echo "no source package $p"
    for t in ./*.orig.tar.* ./*.orig-*.tar.*; do
        [ -f "$t" ] || continue
        mkdir -p "$pkgs/tree/src-$p" && tar -xf "$t" -C "$pkgs/tree/src-$p" 2>/dev/null
    done
    cd "$pkgs/src" || exit 1
done

python3 - "$pkgs/tree" "$CORPUS" "$PER_TYPE" "$MAX_BYTES" <<'PY'
import binascii, hashlib, os, shutil, sys

tree, corpus, per_type, max_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
OLE = b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'
ASF = bytes.fromhex('3026b2758e66cf11a6d900aa0062ce6c')
MP4_BRANDS = {b'isom', b'iso2', b'iso4', b'iso5', b'iso6', b'mp41', b'mp42', b'M4A ', b'M4B ', b'M4V ', b'M4VH',
              b'M4VP', b'avc1', b'dash', b'f4v ', b'mmp4', b'MSNV', b'NDAS', b'XAVC'}

def tar_ok(h):
    if len(h) < 512: return False
    try: stored = int(h[148:156].replace(b'\0', b' ').strip() or b'-1', 8)
    except ValueError: return False
    return stored == sum(h[:148]) + 32 * 8 + sum(h[156:512])

def classify(h, ext):
    if h[:3] == b'\xff\xd8\xff': return 'jpg'
    if h[:8] == b'\x89PNG\r\n\x1a\n': return 'png'
    if h[:6] in (b'GIF87a', b'GIF89a'): return 'gif'
    if h[:2] == b'BM' and ext == '.bmp': return 'bmp'
    if h[:4] in (b'II*\0', b'MM\0*') and ext in ('.tif', '.tiff'): return 'tif'
    if h[:4] == b'8BPS': return 'psd'
    if h[:4] == b'%PDF': return 'ai' if ext == '.ai' else 'pdf'
    if h[:4] == b'\xc5\xd0\xd3\xc6' or (h[:10] == b'%!PS-Adobe' and b'EPSF' in h[:40]):
        return 'ai' if ext == '.ai' else 'eps'
    if h[:4] == b'\x01\0\0\0' and h[40:44] == b' EMF': return 'emf'
    if h[:4] == b'RIFF':
        return {b'WAVE': 'wav', b'AVI ': 'avi'}.get(h[8:12]) or ('cdr' if h[8:11] == b'CDR' else None)
    if h[:4] == b'MThd': return 'mid'
    if h[:4] == b'.snd': return 'au'
    if h[:3] in (b'FWS', b'CWS', b'ZWS') and ext == '.swf': return 'swf'
    if h[:16] == ASF: return 'asf'
    if h[4:8] == b'ftyp':
        brand = h[8:12]
        if brand == b'qt  ': return 'mov'
        if brand[:3] in (b'3gp', b'3g2', b'3ge', b'3gg', b'3gs'): return '3gp'
        if brand in MP4_BRANDS: return 'mp4'
        return None
    if h[4:8] in (b'moov', b'mdat', b'wide') and ext in ('.mov', '.qt'): return 'mov'
    if ext == '.mp3' and (h[:3] == b'ID3' or (h[0] == 0xFF and h[1] & 0xE0 == 0xE0)): return 'mp3'
    if h[:4] == b'PK\x03\x04': return 'zip'
    if h[:2] == b'\x1f\x8b': return 'gz'
    if tar_ok(h): return 'tar'
    if h[:7] == b'Rar!\x1a\x07\x00' or h[:8] == b'Rar!\x1a\x07\x01\x00': return 'rar'
    if h[:4] == b'MSCF': return 'cab'
    if h[:5] == b'{\\rtf': return 'rtf'
    if h[:4] == b'ITSF': return 'chm'
    if h[:8] == OLE:
        return {'.doc': 'doc', '.xls': 'xls', '.ppt': 'ppt', '.vsd': 'vsd', '.mpp': 'mpp', '.pub': 'pub'}.get(ext)
    if h[:4] == b'!BDN': return 'pst'
    if h[4:19] == b'Standard Jet DB': return 'mdb'
    if h[:4] in (b'AC10', b'AC10') and ext == '.dwg': return 'dwg'
    if ext == '.dxf' and (h.lstrip()[:1] == b'0' or h.lstrip()[:3] == b'999'): return 'dxf'
    if ext in ('.html', '.htm'):
        t = h.lstrip().lower()
        if t.startswith(b'<!doctype html') or t.startswith(b'<html'): return 'htm'
    return None

def uudecode(path):
    out, inside = bytearray(), False
    with open(path, 'rb') as f:
        for line in f:
            if not inside:
                inside = line.startswith(b'begin ')
                continue
            if line.strip() in (b'end', b'`', b''): 
                if line.strip() == b'end': break
                continue
            try: out += binascii.a2b_uu(line)
            except binascii.Error: return None
    return bytes(out) if inside and out else None

found = {}  # type -> package -> [(rel, data or path)]
seen = set()
for package in sorted(os.listdir(tree)):
    root = os.path.join(tree, package)
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path): continue
            size = os.path.getsize(path)
            if size < 16 or size > max_bytes: continue
            ext = os.path.splitext(name)[1].lower()
            data = None
            if ext == '.uu':
                data = uudecode(path)
                if not data or len(data) > max_bytes: continue
                name = name[:-3]
                ext = os.path.splitext(name)[1].lower()
                head = data[:600]
            else:
                with open(path, 'rb') as f: head = f.read(600)
            kind = classify(head, ext)
            if not kind: continue
            if data is None:
                with open(path, 'rb') as f: data = f.read()
            digest = hashlib.sha256(data).digest()
            if digest in seen: continue
            seen.add(digest)
            rel = package + '__' + os.path.relpath(os.path.join(folder, name), root).replace('/', '_')
            found.setdefault(kind, {}).setdefault(package, []).append((rel[-150:], data))

for kind in sorted(found):
    packages = found[kind]
    chosen, order = [], sorted(packages)
    # Round robin over the packages, so that one package's many files do not crowd out the others.
    while len(chosen) < per_type and any(packages[p] for p in order):
        for p in order:
            if packages[p] and len(chosen) < per_type: chosen.append(packages[p].pop(0))
    folder = os.path.join(corpus, kind)
    os.makedirs(folder, exist_ok=True)
    for rel, data in chosen:
        target = os.path.join(folder, rel)
        if not os.path.exists(target):
            with open(target, 'wb') as f: f.write(data)
    print('%-4s %3d files' % (kind, len(os.listdir(folder))))
PY
