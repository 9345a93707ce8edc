/*
 * Builds a Qt resource bundle in memory and registers it under a root, so that ordinary resource
 * paths lead to the given bytes. The constructor turns the slash-separated paths into a tree of
 * nodes, and compile() lays that tree out as the data, names and tree sections. Qt reads the
 * registered bytes in place, so m_bundle must stay unchanged until the destructor has unregistered
 * it with the same pointer and root.
 */
#include "memoryresource.h"

#include <QResource>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The compiled bundle's layout (version 2): a header, the data section (each file as a 32-bit
// length and its bytes), the names section (16-bit length, 32-bit hash, UTF-16 big-endian) and
// the tree: fixed-size nodes, each directory's children contiguous and sorted by name hash,
// because the reader finds a child by binary search on the hash.
constexpr quint16 kDirectoryFlag = 0x02;
// Files are marked as belonging to no particular locale, so they are found whatever the system
// locale is.
constexpr quint16 kAnyCountry = 0;
constexpr quint16 kCLanguage = 1;

// A node owns its children. It starts as a directory, and the constructor makes it a file once it
// turns out to be the last element of a path.
struct Node {
    QString name;
    QByteArray data;
    std::map<QString, std::unique_ptr<Node>> children;
    bool isDirectory = true;
};

// Must give the same value as Qt's own hash, or lookups miss the name. The top four bits are
// folded back in, which keeps the result within 28 bits; "ab" gives 0x61 * 16 + 0x62 = 0x672.
quint32 nameHash(const QString &name)
{
    quint32 hash = 0;
    for (const QChar unit : name) {
        hash = (hash << 4) + unit.unicode();
        hash ^= (hash & 0xf0000000) >> 23;
        hash &= 0x0fffffff;
    }
    return hash;
}

template<typename T>
void putBigEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

QByteArray compile(const Node &root)
{
    QByteArray data;
    QByteArray names;
    QByteArray tree;

    // Breadth first, so that each directory's children get consecutive node numbers.
    QList<const Node *> order{&root};
    // The list grows while it is walked, hence the index instead of an iterator. For
    // "json/fileMd5.json" the root is node 0, "json" node 1 and the file node 2.
    for (int i = 0; i < order.size(); ++i) {
        QList<const Node *> children;
        for (const auto &child : order[i]->children)
            children << child.second.get();
        std::stable_sort(children.begin(), children.end(),
                         [](const Node *a, const Node *b) { return nameHash(a->name) < nameHash(b->name); });
        const int firstChild = order.size();
        order << children;

        const Node &node = *order[i];
        // The offset is taken before the name is appended, so it points at the name's length
        // field. The data offset below works the same way.
        putBigEndian(tree, quint32(names.size()));
        putBigEndian(names, quint16(node.name.size()));
        putBigEndian(names, nameHash(node.name));
        for (const QChar unit : node.name)
            putBigEndian(names, quint16(unit.unicode()));
        // Both branches write 10 bytes, which keeps every node at 22 bytes; the reader finds a
        // node by multiplying its number.
        if (node.isDirectory) {
            putBigEndian(tree, kDirectoryFlag);
            putBigEndian(tree, quint32(children.size()));
            putBigEndian(tree, quint32(firstChild));
        } else {
            putBigEndian(tree, quint16(0));
            putBigEndian(tree, kAnyCountry);
            putBigEndian(tree, kCLanguage);
            putBigEndian(tree, quint32(data.size()));
            putBigEndian(data, quint32(node.data.size()));
            data.append(node.data);
        }
        putBigEndian(tree, quint64(0)); // modification time
    }

    // Four bytes of magic and four 32-bit fields: version, then the offsets of tree, data and
    // names. One file of 10 bytes makes 14 bytes of data, so the names start at 34.
    constexpr int kHeaderSize = 20;
    QByteArray bundle("qres");
    putBigEndian(bundle, quint32(2));
    putBigEndian(bundle, quint32(kHeaderSize + data.size() + names.size()));
    putBigEndian(bundle, quint32(kHeaderSize));
    putBigEndian(bundle, quint32(kHeaderSize + data.size()));
    return bundle + data + names + tree;
}

} // namespace

MemoryResource::MemoryResource(const QString &root, const QList<QPair<QString, QByteArray>> &files)
    : m_root(root)
{
    Node tree;
    for (const auto &file : files) {
        Node *node = &tree;
        for (const QString &element : file.first.split(QLatin1Char('/'))) {
            // The lookup creates an empty slot for a new element, so files in one directory share
            // its node. If a path occurs twice, the later bytes replace the earlier ones.
            std::unique_ptr<Node> &child = node->children[element];
            if (!child) {
                child = std::make_unique<Node>();
                child->name = element;
            }
            node = child.get();
        }
        node->isDirectory = false;
        node->data = file.second;
    }
    m_bundle = compile(tree);
    m_registered = QResource::registerResource(reinterpret_cast<const uchar *>(m_bundle.constData()), m_root);
}

MemoryResource::~MemoryResource()
{
    if (m_registered)
        QResource::unregisterResource(reinterpret_cast<const uchar *>(m_bundle.constData()), m_root);
}
