// CSList: the owning singly linked list of the NTFS reader, with one built-in cursor.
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
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }

    T* FindFirstEntry()
    {
        cursor = head;
        return cursor ? cursor->entry : nullptr;
    }

    T* FindNextEntry()
    {
        if (cursor)
            cursor = cursor->next;
        return cursor ? cursor->entry : nullptr;
    }

    // Unlinks and deletes the first node holding `element`.
    bool RemoveEntry(T* element)
    {
        Node* previous = nullptr;
        for (Node* node = head; node; previous = node, node = node->next) {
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
        Node* node = head;
        while (node) {
            Node* next = node->next;
            delete node->entry;
            delete node;
            node = next;
        }
        head = tail = cursor = nullptr;
        count = 0;
    }

    // Takes the head element out of the list without deleting it; null when empty.
    std::unique_ptr<T> PopFront()
    {
        if (!head)
            return nullptr;
        Node* node = head;
        Unlink(nullptr, node);
        std::unique_ptr<T> element(node->entry);
        delete node;
        return element;
    }

    std::int32_t Count() const { return count; }
    bool Empty() const { return count == 0; }
    T* Head() const { return head ? head->entry : nullptr; }

    // Iteration that leaves the shared cursor alone.
    class Iterator {
    public:
        explicit Iterator(Node* n) : node(n) {}
        T* operator*() const { return node->entry; }
        Iterator& operator++()
        {
            node = node->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return node != other.node; }

    private:
        Node* node;
    };
    Iterator begin() const { return Iterator(head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    void Unlink(Node* previous, Node* node)
    {
        if (previous)
            previous->next = node->next;
        else
            head = node->next;
        if (tail == node)
            tail = previous;
        if (cursor == node)
            cursor = node->next;
        --count;
    }

    Node* head = nullptr;
    Node* tail = nullptr;
    Node* cursor = nullptr;
    std::int32_t count = 0;
};
