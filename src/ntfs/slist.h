// CSList: the owning singly linked list of the NTFS reader.
// Elements are owned: clearing or destroying the list deletes them. Moving elements between
// lists goes through PopFront, which hands ownership out without deleting.
#pragma once

#include <cstdint>
#include <memory>

template <class T>
class CSList {
public:
    struct Node {
        Node* next;
        T* entry;
    };

    CSList() = default;
    CSList(const CSList&) = delete;
    CSList& operator=(const CSList&) = delete;
    // Not virtual: no list is deleted through a pointer to a base, and every file record
    // holds sixteen of these, so a vtable pointer each would be memory spent per file.
    ~CSList() { RemoveAll(); }

    // Appends at the tail and takes ownership.
    void InsertEntry(std::unique_ptr<T> element)
    {
        Node* node = new Node {nullptr, element.release()};
        if (tail) {
            node->next = tail->next;
            tail->next = node;
        } else {
            node->next = node;
        }
        tail = node;
    }

    // The first element, or null.
    T* FindFirstEntry() const { return Head(); }

    // Unlinks and deletes the first node holding `element`.
    bool RemoveEntry(T* element)
    {
        Node* previous = nullptr;
        for (Node* node = First(); node; previous = node, node = Next(node)) {
            if (node->entry != element)
                continue;
            Unlink(previous, node);
            delete node->entry;
            delete node;
            return true;
        }
        return false;
    }

    void RemoveAll()
    {
        Node* node = First();
        while (node) {
            Node* next = Next(node);
            delete node->entry;
            delete node;
            node = next;
        }
        tail = nullptr;
    }

    // Takes the head element out of the list without deleting it; null when empty.
    std::unique_ptr<T> PopFront()
    {
        Node* node = First();
        if (!node)
            return nullptr;
        Unlink(nullptr, node);
        std::unique_ptr<T> element(node->entry);
        delete node;
        return element;
    }

    // Counted by walking: lists hold a few attributes, and a stored count would be memory per
    // list in every file record.
    std::int32_t Count() const
    {
        std::int32_t n = 0;
        for (Node* node = First(); node; node = Next(node))
            ++n;
        return n;
    }
    bool Empty() const { return tail == nullptr; }
    T* Head() const { return tail ? tail->next->entry : nullptr; }

    // Iteration: for (T* element : list).
    class Iterator {
    public:
        Iterator(Node* n, const CSList* l) : node(n), list(l) {}
        T* operator*() const { return node->entry; }
        Iterator& operator++()
        {
            node = list->Next(node);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return node != other.node; }

    private:
        Node* node;
        const CSList* list;
    };
    Iterator begin() const { return Iterator(First(), this); }
    Iterator end() const { return Iterator(nullptr, this); }

private:
    // The list is a ring through its tail, whose next is the head: one pointer a list, where
    // every file record of a scan holds sixteen lists.
    Node* First() const { return tail ? tail->next : nullptr; }
    Node* Next(Node* node) const { return node == tail ? nullptr : node->next; }

    void Unlink(Node* previous, Node* node)
    {
        if (node == tail && node->next == node) {
            tail = nullptr;  // the only node
        } else {
            if (previous)
                previous->next = node->next;
            else
                tail->next = node->next;  // the head leaves
            if (tail == node)
                tail = previous;
        }
    }

    Node* tail = nullptr;
};
